/*
 * Accepts file drops anywhere in one window by filtering drag-and-drop events for the whole
 * application, claiming those aimed at the window or at widgets inside it. Dropped local-file URLs
 * become filesystem paths that are handed to the model. The model's drop-targeted flag is set on
 * drag enter and cleared on drag leave or drop.
 */
#include "Corvane/shell/WindowDropTarget.h"

#include "Corvane/model/AppModel.h"
#include "Corvane/platform/MainThread.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <vector>

namespace corvane {

namespace {

// True when at least one URL is a local file; an empty list gives false.
bool carriesLocalFiles(const QMimeData& data) {
    const QList<QUrl> urls = data.urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

} // namespace

WindowDropTarget::WindowDropTarget(AppModel& model, QWidget& window)
    : QObject(&window), model_(model), window_(window) {
    window_.setAcceptDrops(true);
    // Drag events go to the child under the pointer that accepts drops; only
    // a filter on the application sees them before that child does.
    QCoreApplication::instance()->installEventFilter(this);
}

bool WindowDropTarget::handleDroppedURLs(const QList<QUrl>& urls) {
    platform::assertMainThread();
    std::vector<std::filesystem::path> paths;
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) {
            // Non-local URLs are skipped; encodeName converts the path to the local filesystem's
            // 8-bit encoding.
            paths.emplace_back(QFile::encodeName(url.toLocalFile()).toStdString());
        }
    }
    // The flag is cleared even when no local paths are left; the result is false then, for example
    // for a drop holding only https URLs, and the caller ignores the drop.
    model_.setIsDropTargeted(false);
    model_.addURLs(paths);
    return !paths.empty();
}

bool WindowDropTarget::takesDragsOn(QObject* watched, const QDropEvent& event) const {
    // On the window itself any URLs are enough; child widgets need at least one local file, and
    // objects in other windows or non-widgets are left alone.
    if (watched == &window_) {
        return event.mimeData()->hasUrls();
    }
    const auto* widget = qobject_cast<const QWidget*>(watched);
    return widget != nullptr && widget->window() == &window_ &&
           carriesLocalFiles(*event.mimeData());
}

bool WindowDropTarget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so this cast is valid for both event types.
        auto& drag = static_cast<QDragMoveEvent&>(*event);
        if (!takesDragsOn(watched, drag)) {
            // Returning false lets the event reach its target as usual.
            return false;
        }
        drag.acceptProposedAction();
        // Move events repeat during a drag; the flag is set only on entering.
        if (event->type() == QEvent::DragEnter) {
            model_.setIsDropTargeted(true);
        }
        return true;
    }
    case QEvent::DragLeave: {
        const auto* widget = qobject_cast<const QWidget*>(watched);
        if (widget != nullptr && widget->window() == &window_) {
            model_.setIsDropTargeted(false);
        }
        // Returning false so the child still receives the leave event.
        return false;
    }
    case QEvent::Drop: {
        auto& drop = static_cast<QDropEvent&>(*event);
        if (!takesDragsOn(watched, drop)) {
            return false;
        }
        if (handleDroppedURLs(drop.mimeData()->urls())) {
            drop.acceptProposedAction();
        } else {
            drop.ignore();
        }
        // Returning true stops the child from also handling this drop.
        return true;
    }
    default:
        return false;
    }
}

} // namespace corvane
