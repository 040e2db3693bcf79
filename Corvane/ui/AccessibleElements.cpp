/*
 * Marks widgets with dynamic properties and installs a Qt accessibility factory that reads those
 * marks back, building a custom accessible interface for each marked widget.
 * presentAsOneAccessibleElement and hideFromAccessibility write the marks, and
 * markedElementFactory turns each mark into OneElement, HiddenElement or FilteringContainer.
 * Unmarked widgets get nullptr from the factory, so Qt falls back to its usual interfaces for
 * them. Hiding a widget also marks its parent, unless the parent already carries a mark, so that
 * the parent leaves the hidden child out of the children it offers.
 */
#include "Corvane/ui/AccessibleElements.h"

#include <QAccessibleWidget>
#include <QLabel>
#include <QStringList>
#include <QWidget>

namespace corvane {
namespace {

// What a widget was marked as, in a dynamic property.
constexpr const char* markProperty = "corvaneAccessibleMark";
// Holds the QAccessible::Role as an int; it is read only for widgets marked oneElement.
constexpr const char* roleProperty = "corvaneAccessibleRole";

// Stored as ints under markProperty; markOf treats an absent property as unmarked, not any
// particular value.
enum class Mark { oneElement = 1, hidden, hidesChildren };

std::optional<Mark> markOf(const QObject& object) {
    const QVariant mark = object.property(markProperty);
    if (!mark.isValid()) {
        return std::nullopt;
    }
    return static_cast<Mark>(mark.toInt());
}

class OneElement final : public QAccessibleWidget {
public:
    OneElement(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    // Reporting no children makes the widget a leaf, so assistive technology reads it as a single
    // element.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    // Only the Name is built here, and only when no accessible name is set. For example, visible
    // labels "Clip.mov" and "2:14" give "Clip.mov, 2:14". findChildren searches recursively, so
    // nested labels count too, in findChildren order.
    QString text(QAccessible::Text kind) const override {
        if (kind != QAccessible::Name || !widget()->accessibleName().isEmpty()) {
            return QAccessibleWidget::text(kind);
        }
        QStringList texts;
        for (const QLabel* label : widget()->findChildren<QLabel*>()) {
            // isVisibleTo checks visibility relative to the widget, so a label hidden inside it is
            // skipped even while the whole window is not shown yet.
            if (label->isVisibleTo(widget()) && !label->text().isEmpty()) {
                texts << label->text();
            }
        }
        return texts.join(QStringLiteral(", "));
    }
};

class HiddenElement final : public QAccessibleWidget {
public:
    explicit HiddenElement(QWidget* widget) : QAccessibleWidget(widget) {}

    QAccessible::State state() const override {
        QAccessible::State hidden = QAccessibleWidget::state();
        // The base state is kept, and only the invisible flag is added on top of it.
        hidden.invisible = true;
        return hidden;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

// A plain container that leaves its hidden children out.
class FilteringContainer final : public QAccessibleWidget {
public:
    explicit FilteringContainer(QWidget* widget) : QAccessibleWidget(widget) {}

    // offered() is recomputed on every call, so children that are added or marked hidden later
    // show up without rebuilding the interface.
    int childCount() const override { return static_cast<int>(offered().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> children = offered();
        if (index < 0 || index >= children.size()) {
            return nullptr;
        }
        return QAccessible::queryAccessibleInterface(children[index]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr) {
            return -1;
        }
        // A child that is not a widget, or is not offered, gives -1 from indexOf.
        return static_cast<int>(offered().indexOf(qobject_cast<QWidget*>(child->object())));
    }

private:
    // Lists the direct widget children in QObject child order. Non-widget objects, separate
    // windows and children marked hidden are skipped.
    QList<QWidget*> offered() const {
        QList<QWidget*> children;
        for (QObject* object : widget()->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (child != nullptr && !child->isWindow() && markOf(*child) != Mark::hidden) {
                children << child;
            }
        }
        return children;
    }
};

// Qt calls this with the class name and the object; returning nullptr lets Qt try its other
// factories.
QAccessibleInterface* markedElementFactory(const QString&, QObject* object) {
    if (object == nullptr || !object->isWidgetType()) {
        return nullptr;
    }
    const std::optional<Mark> mark = markOf(*object);
    if (!mark) {
        return nullptr;
    }
    // The static_cast is valid because isWidgetType was checked above.
    auto* widget = static_cast<QWidget*>(object);
    switch (*mark) {
    case Mark::oneElement:
        return new OneElement(
            widget, static_cast<QAccessible::Role>(object->property(roleProperty).toInt()));
    case Mark::hidden:
        return new HiddenElement(widget);
    case Mark::hidesChildren:
        return new FilteringContainer(widget);
    }
    // Reached only for a stored int outside the enum.
    return nullptr;
}

void installFactoryOnce() {
    // A static local is initialised once, even with concurrent callers, so the factory is
    // installed once however many widgets are marked.
    static const bool installed = [] {
        QAccessible::installFactory(markedElementFactory);
        return true;
    }();
    (void)installed;
}

} // namespace

void presentAsOneAccessibleElement(QWidget& widget, QAccessible::Role role) {
    installFactoryOnce();
    widget.setProperty(markProperty, static_cast<int>(Mark::oneElement));
    widget.setProperty(roleProperty, static_cast<int>(role));
}

void hideFromAccessibility(QWidget& widget) {
    installFactoryOnce();
    widget.setProperty(markProperty, static_cast<int>(Mark::hidden));
    QWidget* parent = widget.parentWidget();
    // The parent is marked only when it has no mark yet. A parent presented as one element or
    // already hidden keeps its mark, and both of those already report no children.
    if (parent != nullptr && !markOf(*parent)) {
        parent->setProperty(markProperty, static_cast<int>(Mark::hidesChildren));
    }
}

} // namespace corvane
