#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>

#include <memory>
#include <mutex>

#include "platform/video_device_lister.h"

namespace lumora {

// One frame size a device offers: the key "<width>x<height>" and the pair itself.
struct FrameSizeFormat {
    QString key;
    QSize size;
    friend bool operator==(const FrameSizeFormat&, const FrameSizeFormat&) = default;
};

// A capture device as the window lists it.
struct DeviceRecord {
    int qt_index = 0;  // the capture index to open: the matched OpenCV index, else the position
    QByteArray id;
    QString name;
    QString position;
    QList<FrameSizeFormat> formats;  // each size once, in the order of its first appearance
    friend bool operator==(const DeviceRecord&, const DeviceRecord&) = default;
};

// Lists the capture devices for one scan.
//
// Construct it on the GUI thread: the constructor takes the multimedia layer's list of video
// inputs there. Then move it to its own QThread and connect the thread's started signal to
// get_video_devices, which probes the capture indexes 0 to 4 in that thread, matches them with
// the inputs and emits signal once.
class GetVideoList : public QObject {
    Q_OBJECT

public:
    static constexpr int kProbedIndexes = 5;

    explicit GetVideoList(QObject* parent = nullptr);
    explicit GetVideoList(std::unique_ptr<VideoDeviceLister> lister, QObject* parent = nullptr);
    ~GetVideoList() override;

    // The error of the scan, empty if none. Any thread.
    QString last_error() const;

public slots:
    // Entry method; never throws. On a failure it emits error_signal(text), then
    // signal(true, empty list), so the window never waits for a report that does not come.
    void get_video_devices();

signals:
    void signal(bool status, QList<lumora::DeviceRecord> devices);
    void error_signal(QString error);

private:
    std::unique_ptr<VideoDeviceLister> lister_;
    QList<VideoInput> inputs_;
    QString list_error_;  // from the constructor, read by get_video_devices
    mutable std::mutex mutex_;
    QString last_error_;  // guarded by mutex_
};

}  // namespace lumora
