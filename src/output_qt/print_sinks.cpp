/*
 * Three page sinks built on Qt, all drawing with DrawPagePlan. PrinterSink sends pages to a
 * QPrinter, PdfFileSink writes a PDF through a temporary file renamed over the target, and
 * PreviewSink renders each page into an image. For the PDF sink, each page is a StartJob followed
 * by a FinishPage, and Close ends the job. The first StartJob opens the file and the painter, and
 * later ones add a page. Once failed_ is set, every later call fails.
 */
#include "output_qt/print_sinks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output_qt/page_drawer.h"

namespace kavio::output_qt {

output::PrintDevice DeviceOf(const QPrinter& printer) {
    output::PrintDevice d;
    const int res = printer.resolution();
    d.ppi_x = res;
    d.ppi_y = res;
    const QPageLayout layout = printer.pageLayout();
    const QRect paint = layout.paintRectPixels(res);
    const QRect full = layout.fullRectPixels(res);
    d.width = paint.width();
    d.height = paint.height();
    // The offsets are the unprintable margin: a paint rectangle starting 50 pixels inside the full
    // page gives 50.
    d.offset_x = paint.left() - full.left();
    d.offset_y = paint.top() - full.top();
    return d;
}

bool PrinterSink::StartJob(const std::string& document_name) {
    printer_.setDocName(QString::fromUtf8(document_name));
    if (!painter_.begin(&printer_)) {
        error_ = "the printer did not start the job";
        return false;
    }
    return true;
}

bool PrinterSink::FinishPage(const output::PagePlan& page) {
    DrawPagePlan(painter_, page);
    if (!painter_.end()) {
        error_ = "the printer did not take the page";
        return false;
    }
    return true;
}

void PrinterSink::AbortJob() {
    printer_.abort();
    if (painter_.isActive()) painter_.end();
}

PdfFileSink::PdfFileSink(const PdfOptions& options) : options_(options) {
    printer_.setOutputFormat(QPrinter::PdfFormat);
    printer_.setResolution(options.dpi);
    printer_.setFullPage(false);
    printer_.setPageLayout(QPageLayout(
        options.page_size, options.landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    printer_.setColorMode(options.gray ? QPrinter::GrayScale : QPrinter::Color);
}

PdfFileSink::~PdfFileSink() { Discard(); }

void PdfFileSink::Discard() {
    if (painter_.isActive()) painter_.end();
    if (!temp_.isEmpty()) QFile::remove(temp_);
    temp_.clear();
}

bool PdfFileSink::StartJob(const std::string& document_name) {
    if (failed_) return false;
    if (started_) {
        if (printer_.newPage()) return true;
        error_ = "a page could not be added to the PDF";
        return false;
    }
    // A private temporary file in the target's folder, renamed over it at the end.
    const QFileInfo target(options_.path);
    // The dot-prefixed temporary file sits in the target's own folder, so the final rename stays
    // within one file system.
    QByteArray pattern = QFile::encodeName(target.absolutePath() + "/." + target.fileName() + ".kavio-XXXXXX");
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        error_ =
            std::string("cannot write ") + QFile::encodeName(options_.path).constData() + ": " + std::strerror(errno);
        failed_ = true;
        return false;
    }
    ::close(fd);
    temp_ = QFile::decodeName(pattern);
    printer_.setOutputFileName(temp_);
    printer_.setDocName(QString::fromUtf8(document_name));
    if (!painter_.begin(&printer_)) {
        error_ = std::string("cannot write ") + pattern.constData();
        failed_ = true;
        Discard();
        return false;
    }
    started_ = true;
    return true;
}

bool PdfFileSink::FinishPage(const output::PagePlan& page) {
    if (!painter_.isActive()) return false;
    DrawPagePlan(painter_, page);
    ++pages_;
    return true;
}

void PdfFileSink::AbortJob() {
    failed_ = true;
    Discard();
}

bool PdfFileSink::Close() {
    if (failed_ || !started_ || pages_ == 0) {
        Discard();
        if (error_.empty()) error_ = "no page was printed";
        return false;
    }
    const bool ended = painter_.end();
    const QByteArray temp = QFile::encodeName(temp_);
    const QByteArray target = QFile::encodeName(options_.path);
    struct stat st {};
    // An empty file counts as a failed write even when end succeeded.
    if (!ended || ::stat(temp.constData(), &st) != 0 || st.st_size == 0) {
        error_ = std::string("cannot write ") + target.constData();
        Discard();
        return false;
    }
    // mkstemp made it private; the PDF gets the permissions of any new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(temp.constData(), 0666 & ~mask);
    if (::rename(temp.constData(), target.constData()) != 0) {
        error_ = std::string("cannot write ") + target.constData() + ": " + std::strerror(errno);
        Discard();
        return false;
    }
    // The temporary name now belongs to the target, so clearing it leaves Discard in the
    // destructor nothing to remove.
    temp_.clear();
    return true;
}

PreviewSink::PreviewSink(QSizeF paper_inches, double ppi) {
    device_.ppi_x = ppi;
    device_.ppi_y = ppi;
    // Sizes are truncated and at least 1 pixel: 8.27 x 11.69 inches at 96 ppi give 793 x 1122.
    device_.width = std::max(1, static_cast<int>(paper_inches.width() * ppi));
    device_.height = std::max(1, static_cast<int>(paper_inches.height() * ppi));
}

bool PreviewSink::FinishPage(const output::PagePlan& page) {
    QImage image(device_.width, device_.height, QImage::Format_RGB32);
    // Each page is a new white image appended to pages_, so the pages stay in printing order.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    DrawPagePlan(painter, page);
    painter.end();
    pages_.push_back(std::move(image));
    return true;
}

}  // namespace kavio::output_qt
