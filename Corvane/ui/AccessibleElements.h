#pragma once

#include <QAccessible>

class QWidget;

namespace corvane {

// How assistive technology reads parts of a window drawn from several
// widgets. Both marks take effect before the widget is first read, so they
// are set where the widget is built.

// Makes `widget` one element: it reads as `role` with its accessible name
// (without one, the texts of its visible labels joined by ", "), and its
// children are not offered.
void presentAsOneAccessibleElement(QWidget& widget,
                                   QAccessible::Role role = QAccessible::StaticText);

// Takes `widget` out of what assistive technology reads: its parent, a plain
// container, does not offer it among its children.
void hideFromAccessibility(QWidget& widget);

} // namespace corvane
