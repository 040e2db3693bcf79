#pragma once

#include "CorvaneKit/video/ImportedVideoAsset.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvane {

class AppModel;
class TrimWindow;

namespace platform {
class UserDefaults;
}

// Keeps the one trim window in line with the model's edited video: opens it
// for a video, raises it when asked again for the same one, replaces it for
// another and closes it when no video is edited. Closing the window by any
// means clears the model's edited video (when it still names the closed
// one). The window's frame is remembered under "TrimWindow". GUI thread only.
class TrimWindowController final : public QObject {
    Q_OBJECT
public:
    // Builds the window's content for a video; `close` closes the window.
    using ContentFactory = std::function<QWidget*(AppModel& model, const ImportedVideoAsset& video,
                                                  std::function<void()> close)>;

    static constexpr const char* frameKey = "TrimWindow";

    TrimWindowController(std::shared_ptr<platform::UserDefaults> defaults, ContentFactory content,
                         QObject* parent = nullptr);
    ~TrimWindowController() override;

    // Opens, raises, replaces or closes the window to match the model.
    void show(AppModel& model);
    // Closes the window if one is open.
    void closeWindow();
    // Closes the window when its video has left the model's library; never
    // opens or raises it.
    void closeIfVideoRemoved(const AppModel& model);

    TrimWindow* window() const { return window_.get(); }
    const std::optional<platform::Uuid>& assetID() const { return assetID_; }

    // The title shown for a video's file name, "Trim — NAME".
    static QString windowTitle(const QString& fileName);

private:
    void openWindow(const ImportedVideoAsset& video, AppModel& model);
    void place(TrimWindow& window, QWidget* parent) const;
    void saveFrame() const;
    std::optional<QRect> savedFrame() const;
    void windowClosing();

    std::shared_ptr<platform::UserDefaults> defaults_;
    ContentFactory content_;
    std::unique_ptr<TrimWindow> window_;
    // Closed windows waiting for their deferred deletion; the controller
    // deletes those still there when it goes.
    std::vector<QPointer<TrimWindow>> retired_;
    std::optional<platform::Uuid> assetID_;
    QPointer<AppModel> model_;
    bool savesFrame_ = false;
};

} // namespace corvane
