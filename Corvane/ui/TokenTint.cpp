/*
 * Attaches to each tinted widget a single child object that remembers which palette roles carry
 * which colour tokens. Whenever the application palette or theme changes, it writes them back into
 * the widget's palette. tint finds or creates this keeper; set replaces the token for a role
 * already recorded or appends a new one, then reapplies them all.
 */
#include "Corvane/ui/TokenTint.h"

#include <QEvent>
#include <QWidget>
#include <vector>

namespace corvane {
namespace {

// Re-resolves the tokens of one widget when the application palette changes.
class TintKeeper final : public QObject {
public:
    // The widget is the keeper's parent, so the keeper is deleted with it; the filter watches only
    // that widget.
    explicit TintKeeper(QWidget* widget) : QObject(widget), widget_(widget) {
        widget->installEventFilter(this);
    }

    void set(QPalette::ColorRole role, const ColorToken& token) {
        for (auto& entry : entries_) {
            if (entry.role == role) {
                entry.token = token;
                apply();
                return;
            }
        }
        entries_.push_back({role, token});
        apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && (event->type() == QEvent::ApplicationPaletteChange ||
                                   event->type() == QEvent::ThemeChange)) {
            apply();
        }
        // Returning false lets the widget still receive the event.
        return false;
    }

private:
    struct Entry {
        QPalette::ColorRole role;
        ColorToken token;
    };

    void apply() {
        const Appearance appearance = currentAppearance();
        // Starts from the widget's own palette, so roles without a token keep their values.
        QPalette palette = widget_->palette();
        for (const auto& entry : entries_) {
            palette.setColor(entry.role, entry.token.resolved(appearance));
        }
        widget_->setPalette(palette);
    }

    QWidget* widget_;
    std::vector<Entry> entries_;
};

TintKeeper* keeperOf(QWidget* widget) {
    for (QObject* child : widget->children()) {
        // dynamic_cast is used because TintKeeper has no Q_OBJECT. Only direct children are
        // searched, so each widget gets at most one keeper.
        if (auto* keeper = dynamic_cast<TintKeeper*>(child)) {
            return keeper;
        }
    }
    return new TintKeeper(widget);
}

} // namespace

void tint(QWidget* widget, QPalette::ColorRole role, const ColorToken& token) {
    keeperOf(widget)->set(role, token);
}

void tintText(QWidget* widget, const ColorToken& token) {
    // Both roles are set: WindowText colours labels and Text colours editable and item views.
    tint(widget, QPalette::WindowText, token);
    tint(widget, QPalette::Text, token);
}

} // namespace corvane
