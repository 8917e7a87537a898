#include "controls/picture_prefetch.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include <ombi/util/logging.h>

namespace ombi::frontend {

picture_prefetch::picture_prefetch(std::vector<QString> paths, QSize device_size,
                                   qreal device_pixel_ratio)
    : paths_(std::move(paths)), size_(device_size), ratio_(device_pixel_ratio) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        // Each picture is then read where it is shown, as without the prefetch.
        OMBI_LOG_WARNING("frontend", "Pictures are not read ahead: %s\n", e.what());
        done_ = paths_.size();
    }
}

picture_prefetch::~picture_prefetch() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    if (thread_.joinable())
        thread_.join();
}

namespace {

// A pixmap keeps a picture without a single see-through pixel as an opaque one; converted
// here, the pixmap made of it on the GUI thread needs no conversion of its own.
bool picture_prefetch_has_alpha_pixels(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) != 255)
                return true;
    }
    return false;
}

} // namespace

QImage picture_prefetch::make(const QString& path, QSize device_size, qreal device_pixel_ratio) {
    // As a pixmap read from the file holds it (premultiplied, or opaque where nothing shows
    // through), and as QPixmap::scaled scales it.
    QImage image(path);
    if (image.isNull() || device_size.isEmpty())
        return {};
    // In place: the full-size picture is not held twice.
    image = std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!picture_prefetch_has_alpha_pixels(image))
        image = std::move(image).convertToFormat(QImage::Format_RGB32);
    image.setDevicePixelRatio(device_pixel_ratio);
    if (image.size() == device_size)
        return image;
    return image.scaled(device_size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void picture_prefetch::run() {
    for (const QString& path : paths_) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_)
                break;
        }
        QImage made = make(path, size_, ratio_);
        std::lock_guard<std::mutex> lock(mutex_);
        ready_[path] = std::move(made);
        ++done_;
        made_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = paths_.size();
    made_.notify_all();
}

QImage picture_prefetch::take(const QString& path, QSize device_size) {
    if (device_size != size_)
        return {};
    const auto at = std::find(paths_.begin(), paths_.end(), path);
    if (at == paths_.end())
        return {};
    const auto index = static_cast<std::size_t>(at - paths_.begin());
    std::unique_lock<std::mutex> lock(mutex_);
    made_.wait(lock, [&] { return done_ > index; });
    const auto found = ready_.find(path);
    if (found == ready_.end())
        return {};
    QImage image = std::move(found->second);
    ready_.erase(found);
    return image;
}

} // namespace ombi::frontend
