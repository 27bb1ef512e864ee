// The "Markers" property sheet: one page per marker set with its name, the
// printed and notes signs, the ten marker positions and, for the selected
// marker, its shape, colour, sizes, bitmap, transparency and conditions.
// Controls that do not apply to the shape or condition chosen are greyed.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <array>
#include <string>
#include <vector>

#include "collections/markers.h"

namespace kavio::core {
class Session;
}  // namespace kavio::core

namespace kavio::shell {

class FolderBrowser;
class MainWindow;
class MarkerPainter;

// The controls of one condition ("Show this marker if").
struct MarkerConditionRow {
    QComboBox* field = nullptr;
    QComboBox* operation = nullptr;
    QLineEdit* text = nullptr;
};

class MarkerSetPage : public QWidget {
    Q_OBJECT
public:
    // bitmaps: the image files of the Markers folder.
    MarkerSetPage(collections::MarkerSet& set, const std::vector<std::string>& bitmaps, QWidget* parent = nullptr);

    // Writes the controls back into the set.
    void Store();
    void Select(int marker);
    int selected() const { return current_; }

    QLineEdit* name() const { return name_; }
    QCheckBox* printed() const { return printed_; }
    QCheckBox* notes() const { return notes_; }
    QListWidget* positions() const { return positions_; }
    QCheckBox* active() const { return active_; }
    QRadioButton* shape(int type) const { return shapes_[std::size_t(type)]; }
    QPushButton* colour() const { return colour_; }
    QSpinBox* line_width() const { return line_width_; }
    QSpinBox* x_offset() const { return x_offset_; }
    QComboBox* bitmap() const { return bitmap_; }
    QCheckBox* use_transparent() const { return use_transparent_; }
    QPushButton* transparent_colour() const { return transparent_; }
    const MarkerConditionRow& condition(int i) const { return conditions_[std::size_t(i)]; }
    QComboBox* join() const { return join_; }

    // The colour a colour button shows (tests and the picker read it).
    static collections::MarkerColour ButtonColour(const QPushButton* button);
    static void SetButtonColour(QPushButton* button, const collections::MarkerColour& colour);

private:
    void Load();
    void UpdateEnabled();

    collections::MarkerSet& set_;
    int current_ = 0;
    bool loading_ = false;
    QLineEdit* name_;
    QCheckBox* printed_;
    QCheckBox* notes_;
    QListWidget* positions_;
    QCheckBox* active_;
    std::array<QRadioButton*, 3> shapes_{};
    QPushButton* colour_;
    QSpinBox* line_width_;
    QSpinBox* x_offset_;
    QComboBox* bitmap_;
    QCheckBox* use_transparent_;
    QPushButton* transparent_;
    std::array<MarkerConditionRow, 2> conditions_;
    QComboBox* join_;
};

class MarkersDialog : public QDialog {
    Q_OBJECT
public:
    MarkersDialog(const collections::MarkerSets& sets, const std::vector<std::string>& bitmaps,
                  QWidget* parent = nullptr);

    // The sets as the pages hold them.
    const collections::MarkerSets& Result();

    QTabWidget* tabs() const { return tabs_; }
    MarkerSetPage* page(int set) const { return pages_[std::size_t(set)]; }

private:
    collections::MarkerSets sets_;
    QTabWidget* tabs_;
    std::array<MarkerSetPage*, collections::kMarkerSets> pages_{};
};

// Registers the Image Markers command: the sheet over the painter's sets,
// saved to Markers.ini on OK, and the thumbnail page drawn again.
QObject* AttachMarkersSetup(MainWindow& window, MarkerPainter& painter, FolderBrowser& folders, core::Session& session);

}  // namespace kavio::shell
