#pragma once
// Helpers of the editing and zoom-window tests: answering the modal questions and menus the
// gestures open, and mouse gestures on a nucleotide of a shown view.
#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QPoint>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "coilwork/gui/structure/structure_scene.hpp"

namespace coilwork::gui::testing {

// Runs `act` on the next modal dialog (or, with `popup`, the next popup menu) to open, from
// inside its event loop. Gives up after `timeout_ms`, so a question that never comes cannot
// answer a later one.
inline void when_modal(std::function<void(QWidget*)> act, bool popup = false,
                       int timeout_ms = 5000) {
  auto* timer = new QTimer();
  auto* clock = new QElapsedTimer();
  clock->start();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, clock, act, popup, timeout_ms] {
    QWidget* w = popup ? QApplication::activePopupWidget() : QApplication::activeModalWidget();
    if (!w && clock->elapsed() < timeout_ms) return;
    timer->stop();
    timer->deleteLater();
    delete clock;
    if (w) act(w);
  });
  timer->start();
}

// Viewport point of nucleotide `index` of the view's scene.
inline QPoint point_of(QGraphicsView* view, const StructureScene* scene, int index) {
  return view->mapFromScene(scene->nucleotide_items().at(index)->pos());
}

inline void click_base(QGraphicsView* view, const StructureScene* scene, int index) {
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, point_of(view, scene, index));
}

// Press on a nucleotide, move by `by` viewport pixels in a few steps, release.
inline void drag_base(QGraphicsView* view, const StructureScene* scene, int index, QPoint by) {
  const QPoint from = point_of(view, scene, index);
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
  for (int step = 1; step <= 4; ++step) QTest::mouseMove(view->viewport(), from + by * step / 4);
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, from + by);
}

}  // namespace coilwork::gui::testing
