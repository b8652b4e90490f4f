// The desktop front end on Qt Widgets: the usage and parameter dialogs, the message boxes of the
// start-up flow and the progress window that performs the run.
#pragma once

#include <memory>
#include <string>

#include "app/FrontEnd.h"

class QApplication;

namespace mirevo {

// Returns the desktop front end when a display is set (DISPLAY or WAYLAND_DISPLAY) and can be
// opened; otherwise nullptr, and Qt is not started. Creates the QApplication.
std::unique_ptr<FrontEnd> MakeDesktopFrontEnd(int& argc, char** argv);

class DesktopFrontEnd : public FrontEnd {
 public:
  // Works with the QApplication that exists; owns `application` when one is given.
  explicit DesktopFrontEnd(std::unique_ptr<QApplication> application = nullptr);
  ~DesktopFrontEnd() override;

  void ShowUsage() override;
  void ShowParameterMessage(const std::string& pairFile) override;
  void ShowRefusal(const std::string& message) override;
  AskResult AskParameters(RunParameters& parameters) override;
  ExitStatus PerformRun(const RunParameters& parameters, const PairList& pairs) override;

 private:
  std::unique_ptr<QApplication> m_application;
};

}  // namespace mirevo
