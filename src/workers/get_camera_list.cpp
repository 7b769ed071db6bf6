/*
 * Builds the capture-device list the window shows. The constructor fetches the video inputs and
 * stores any failure in list_error_. get_video_devices turns each input into a DeviceRecord with
 * its frame sizes deduplicated. It then probes the capture indexes and pairs the ones that open
 * with the inputs that lack their own index. Any failure empties the list, stores last_error_
 * under the mutex and emits error_signal, followed by the single signal(true, records).
 */
#include "workers/get_camera_list.h"

#include <QLoggingCategory>

#include <algorithm>
#include <stdexcept>

namespace lumora {

namespace {

Q_LOGGING_CATEGORY(lcDevices, "lumora.devices", QtWarningMsg)

DeviceRecord make_record(int position, const VideoInput& input) {
    // qt_index starts as the position and is replaced later only by an input's own capture index
    // or a probed one.
    DeviceRecord record{position, input.id, input.description, input.position, {}};
    for (const QSize& size : input.frame_sizes) {
        const QString key = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        const auto same_key = [&](const FrameSizeFormat& f) { return f.key == key; };
        // For example, sizes 640x480, 1280x720, 640x480 give two formats, in that first-seen
        // order.
        if (const auto it = std::find_if(record.formats.begin(), record.formats.end(), same_key);
            it != record.formats.end()) {
            it->size = size;  // an equal pair; the key keeps its first place
        } else {
            record.formats.append({key, size});
        }
    }
    return record;
}

}  // namespace

GetVideoList::GetVideoList(QObject* parent)
    : GetVideoList(make_platform_video_device_lister(), parent) {}

GetVideoList::GetVideoList(std::unique_ptr<VideoDeviceLister> lister, QObject* parent)
    : QObject(parent), lister_(std::move(lister)) {
    try {
        // A listing failure is kept, not thrown, so get_video_devices reports it from the worker
        // thread like any other scan error.
        inputs_ = lister_->video_inputs();
    } catch (const std::exception& e) {
        list_error_ = QString::fromUtf8(e.what());
    } catch (...) {
        list_error_ = QStringLiteral("Unknown error while listing the video inputs");
    }
}

QString GetVideoList::last_error() const {
    std::lock_guard lock(mutex_);
    return last_error_;
}

GetVideoList::~GetVideoList() = default;

void GetVideoList::get_video_devices() {
    QList<DeviceRecord> records;
    QString error;
    try {
        if (!list_error_.isEmpty()) {
            throw std::runtime_error(list_error_.toStdString());
        }
        // Stand-ins bring their own index; only the real devices are paired with the probe.
        QList<int> probed_records;
        for (int i = 0; i < inputs_.size(); ++i) {
            records.append(make_record(i, inputs_[i]));
            if (inputs_[i].capture_index) {
                records.last().qt_index = *inputs_[i].capture_index;
            } else {
                probed_records.append(i);
            }
        }
        QList<int> opened;
        for (int index = 0; index < kProbedIndexes; ++index) {
            if (lister_->capture_index_opens(index)) {
                opened.append(index);
            }
        }
        // Only when the counts agree can positions be paired; otherwise keep Qt's positions.
        if (probed_records.size() == opened.size()) {
            for (int i = 0; i < probed_records.size(); ++i) {
                records[probed_records[i]].qt_index = opened[i];
            }
        }
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        // A failure part-way through sends no partial list.
        records.clear();
    } catch (...) {
        error = QStringLiteral("Unknown error while scanning the capture devices");
        records.clear();
    }
    try {
        if (!error.isEmpty()) {
            {
                std::lock_guard lock(mutex_);
                last_error_ = error;
            }
            qCWarning(lcDevices).noquote() << "The device scan failed:" << error;
            emit error_signal(error);
        }
        emit signal(true, records);
    } catch (...) {
        // A receiver connected directly threw; nothing may leave the slot.
    }
}

}  // namespace lumora
