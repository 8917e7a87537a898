#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <QImage>
#include <QSize>
#include <QString>

namespace ombi::frontend {

// Pictures read and scaled ahead on a thread of their own, for a scalable_image that is about
// to show them: reading a full-size "_2x" picture is a good part of a screen's first showing,
// and the window's first screen is known before its widgets are made. The pictures are made in
// the order given; each is what the image would make of the file itself, pixel for pixel.
class picture_prefetch {
public:
    // Each path scaled to `device_size` (pixels), with `device_pixel_ratio` set on the result.
    picture_prefetch(std::vector<QString> paths, QSize device_size, qreal device_pixel_ratio);
    ~picture_prefetch();
    picture_prefetch(const picture_prefetch&) = delete;
    picture_prefetch& operator=(const picture_prefetch&) = delete;

    // The picture of `path` at `device_size`, waiting while it is still being made; a null
    // image when that path was not asked for at that size, was handed out already, or does
    // not read (the caller then reads the file itself).
    QImage take(const QString& path, QSize device_size);

    // What a scalable_image makes of `path` for `device_size`: the file premultiplied and
    // smoothly scaled, with the ratio set. Shared with the thread so that both give the same.
    static QImage make(const QString& path, QSize device_size, qreal device_pixel_ratio);

private:
    void run();

    const std::vector<QString> paths_;
    const QSize size_;
    const qreal ratio_;
    std::mutex mutex_;
    std::condition_variable made_;
    std::map<QString, QImage> ready_;
    std::size_t done_ = 0; // paths_[0, done_) are made (and maybe handed out)
    bool stop_ = false;
    std::thread thread_;
};

} // namespace ombi::frontend
