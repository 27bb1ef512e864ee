// Page sinks over Qt: a printer (one job per page), a PDF file (every page of
// a run in one file) and a preview (pages as bitmaps).
#pragma once

#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "output/print_plan.h"

namespace kavio::output_qt {

// The device a printer draws on: its resolution, printable area and offset.
output::PrintDevice DeviceOf(const QPrinter& printer);

class PrinterSink : public output::PageSink {
public:
    explicit PrinterSink(QPrinter& printer) : printer_(printer) {}
    output::PrintDevice Device() const override { return DeviceOf(printer_); }
    bool StartJob(const std::string& document_name) override;
    bool FinishPage(const output::PagePlan& page) override;
    void AbortJob() override;
    bool Close() override { return true; }
    std::string LastError() const override { return error_; }

private:
    QPrinter& printer_;
    QPainter painter_;
    std::string error_;
};

struct PdfOptions {
    QString path;
    int dpi = 300;
    bool landscape = false;
    bool gray = false;
    QPageSize page_size{QPageSize::A4};
};

// Writes beside the target and renames over it only when every page is
// there, so a failed or cancelled run leaves no half-written PDF.
class PdfFileSink : public output::PageSink {
public:
    explicit PdfFileSink(const PdfOptions& options);
    ~PdfFileSink() override;
    output::PrintDevice Device() const override { return DeviceOf(printer_); }
    bool StartJob(const std::string& document_name) override;
    bool FinishPage(const output::PagePlan& page) override;
    void AbortJob() override;
    bool Close() override;
    std::string LastError() const override { return error_; }

private:
    void Discard();

    PdfOptions options_;
    QPrinter printer_{QPrinter::HighResolution};
    QPainter painter_;
    QString temp_;
    bool started_ = false;
    bool failed_ = false;
    int pages_ = 0;
    std::string error_;
};

// Renders pages onto white bitmaps of the given paper size and resolution.
class PreviewSink : public output::PageSink {
public:
    PreviewSink(QSizeF paper_inches, double ppi);
    output::PrintDevice Device() const override { return device_; }
    bool StartJob(const std::string&) override { return true; }
    bool FinishPage(const output::PagePlan& page) override;
    void AbortJob() override {}
    bool Close() override { return true; }
    const std::vector<QImage>& pages() const { return pages_; }

private:
    output::PrintDevice device_;
    std::vector<QImage> pages_;
};

}  // namespace kavio::output_qt
