#include "Corvane/editors/SheetSizing.h"

#include <QApplication>
#include <QMainWindow>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace corvane {
namespace {

constexpr double horizontalMargin = 48;
constexpr double verticalMargin = 40;
constexpr QSizeF fallbackSize{1232, 760};
constexpr QSizeF minimumSize{760, 560};

// The application's main window: the visible main window of the
// application, else the window that has the keyboard focus.
QWidget* referenceWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow*>(widget) && widget->isVisible()) {
            return widget;
        }
    }
    return QApplication::activeWindow();
}

// A sheet gives way to the window it is attached to (one level only).
QWidget* sheetParentOrSelf(QWidget* window) {
    if (window && window->windowType() == Qt::Dialog && window->parentWidget()) {
        return window->parentWidget()->window();
    }
    return window;
}

// The window's content area without its title bar, menus and toolbars.
QSizeF contentSize(QWidget* window) {
    if (auto* main = qobject_cast<QMainWindow*>(window); main && main->centralWidget()) {
        return main->centralWidget()->size();
    }
    return window->size();
}

} // namespace

QSizeF preferredSheetSize(const std::optional<QSizeF>& windowContent,
                          const std::optional<QSizeF>& screenArea) {
    QSizeF size = fallbackSize;
    if (windowContent) {
        size = {windowContent->width() - horizontalMargin,
                windowContent->height() - verticalMargin};
    } else if (screenArea) {
        size = {screenArea->width() - horizontalMargin, screenArea->height() - verticalMargin};
    }
    return {std::max(size.width(), minimumSize.width()),
            std::max(size.height(), minimumSize.height())};
}

QSizeF preferredSheetSize() {
    std::optional<QSizeF> windowContent;
    if (QWidget* window = sheetParentOrSelf(referenceWindow())) {
        windowContent = contentSize(window);
    }
    std::optional<QSizeF> screenArea;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        screenArea = screen->availableGeometry().size();
    }
    return preferredSheetSize(windowContent, screenArea);
}

} // namespace corvane
