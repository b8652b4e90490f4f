// Test helper: acts on a modal window from inside its modal loop, once it is up and exposed.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <memory>

namespace mirevo::test {

// Calls `action` with the first visible, exposed window of type T (checked every 10 ms). When
// none comes within `timeoutMs`, closes whatever modal window is up so the test cannot hang and
// leaves `*timedOut` true.
template <typename T>
void WhenShown(std::function<void(T*)> action, bool* timedOut = nullptr, int timeoutMs = 10000) {
  if (timedOut != nullptr) *timedOut = false;
  auto* poll = new QTimer(qApp);
  auto deadline = std::make_shared<QDeadlineTimer>(timeoutMs);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, deadline, action, timedOut] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      T* window = qobject_cast<T*>(widget);
      if (window == nullptr || !window->isVisible() || window->windowHandle() == nullptr ||
          !window->windowHandle()->isExposed()) {
        continue;
      }
      poll->stop();
      poll->deleteLater();
      action(window);
      return;
    }
    if (deadline->hasExpired()) {
      poll->stop();
      poll->deleteLater();
      if (timedOut != nullptr) *timedOut = true;
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    }
  });
  poll->start(10);
}

}  // namespace mirevo::test
