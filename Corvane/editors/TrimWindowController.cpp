#include "Corvane/editors/TrimWindowController.h"

#include "Corvane/editors/SheetSizing.h"
#include "Corvane/editors/TrimWindow.h"
#include "Corvane/editors/WindowPlacement.h"
#include "Corvane/model/AppModel.h"
#include "Corvane/platform/UserDefaults.h"

#include <QApplication>
#include <QMainWindow>
#include <QScreen>

namespace corvane {
namespace {

// The window the trim window opens over: the visible main window, else the
// window with the keyboard focus.
QWidget* parentWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow*>(widget) && widget->isVisible()) {
            return widget;
        }
    }
    return QApplication::activeWindow();
}

QRect centredOn(const QRect& over, const QSize& size) {
    return {over.center().x() - size.width() / 2, over.center().y() - size.height() / 2,
            size.width(), size.height()};
}

} // namespace

TrimWindowController::TrimWindowController(std::shared_ptr<platform::UserDefaults> defaults,
                                           ContentFactory content, QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)), content_(std::move(content)) {}

TrimWindowController::~TrimWindowController() {
    closeWindow();
    for (const QPointer<TrimWindow>& window : retired_) {
        delete window.data();
    }
}

QString TrimWindowController::windowTitle(const QString& fileName) {
    // "[*]" in a window title is Qt's modified-marker placeholder; doubling it
    // shows a file name holding those characters as it is.
    QString name = fileName;
    name.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    return QStringLiteral("Trim — ") + name;
}

void TrimWindowController::show(AppModel& model) {
    model_ = &model;
    const std::optional<ImportedVideoAsset> video = model.editingVideo();
    if (!video) {
        closeWindow();
        return;
    }
    if (window_) {
        if (assetID_ == video->id) {
            window_->raise();
            window_->activateWindow();
            return;
        }
        closeWindow();
    }
    openWindow(*video, model);
}

void TrimWindowController::openWindow(const ImportedVideoAsset& video, AppModel& model) {
    QWidget* parent = parentWindow();
    QPointer<TrimWindowController> self(this);
    QWidget* content = content_(model, video, [self] {
        if (self) {
            self->closeWindow();
        }
    });
    auto window = std::make_unique<TrimWindow>(content);
    window->setWindowTitle(
        windowTitle(QString::fromStdString(video.sourceURL.filename().string())));
    connect(window.get(), &TrimWindow::closing, this, &TrimWindowController::windowClosing);
    connect(window.get(), &TrimWindow::frameChanged, this, &TrimWindowController::saveFrame);
    place(*window, parent);

    window_ = std::move(window);
    assetID_ = video.id;
    window_->show();
    savesFrame_ = true;
    window_->raise();
    window_->activateWindow();
}

void TrimWindowController::place(TrimWindow& window, QWidget* parent) const {
    const QSize minimum = TrimWindow::minimumContentSize;
    if (const std::optional<QRect> saved = savedFrame()) {
        window.setGeometry(placeRestoredFrame(*saved, minimum, availableScreenAreas()));
        return;
    }
    const QSize size = preferredSheetSize().toSize().expandedTo(minimum);
    if (parent) {
        QScreen* screen = parent->screen();
        const QRect centred = centredOn(parent->frameGeometry(), size);
        window.setGeometry(screen ? constrainToArea(centred, screen->availableGeometry(), minimum)
                                  : centred);
        return;
    }
    const std::vector<QRect> screens = availableScreenAreas();
    window.setGeometry(screens.empty() ? QRect(QPoint(0, 0), size)
                                       : centredOn(screens.front(), size));
}

void TrimWindowController::closeWindow() {
    if (window_) {
        window_->close();
    }
}

void TrimWindowController::closeIfVideoRemoved(const AppModel& model) {
    if (window_ && !model.editingVideo()) {
        closeWindow();
    }
}

void TrimWindowController::windowClosing() {
    if (!window_ || sender() != window_.get()) {
        return;
    }
    const std::optional<platform::Uuid> closed = assetID_;
    // Stop remembering before the window goes, so its last moves while
    // closing are not saved and a following window owns the key.
    savesFrame_ = false;
    // The player stops and lets its sound go now, while everything is whole.
    window_->releaseContent();
    // The window is inside its own close handler, maybe called from one of
    // its buttons: it is deleted with its content once control is back in
    // the event loop it was closed from (a deferred deletion, which no
    // nested event loop runs early), or with the controller.
    std::erase_if(retired_, [](const QPointer<TrimWindow>& window) { return window.isNull(); });
    retired_.emplace_back(window_.get());
    window_.release()->deleteLater();
    assetID_.reset();
    if (model_ && closed && model_->editingVideoID() == closed) {
        model_->setEditingVideoID(std::nullopt);
    }
}

void TrimWindowController::saveFrame() const {
    if (!savesFrame_ || !window_ || !defaults_) {
        return;
    }
    const QRect frame = window_->geometry();
    defaults_->setDictionary(QString::fromLatin1(frameKey),
                             {{QStringLiteral("x"), frame.x()},
                              {QStringLiteral("y"), frame.y()},
                              {QStringLiteral("width"), frame.width()},
                              {QStringLiteral("height"), frame.height()}});
}

std::optional<QRect> TrimWindowController::savedFrame() const {
    if (!defaults_) {
        return std::nullopt;
    }
    const std::optional<QVariantMap> stored = defaults_->dictionary(QString::fromLatin1(frameKey));
    if (!stored) {
        return std::nullopt;
    }
    bool ok[4] = {};
    const QRect frame(stored->value(QStringLiteral("x")).toInt(&ok[0]),
                      stored->value(QStringLiteral("y")).toInt(&ok[1]),
                      stored->value(QStringLiteral("width")).toInt(&ok[2]),
                      stored->value(QStringLiteral("height")).toInt(&ok[3]));
    if (!(ok[0] && ok[1] && ok[2] && ok[3]) || frame.width() <= 0 || frame.height() <= 0) {
        return std::nullopt;
    }
    return frame;
}

} // namespace corvane
