// Which front end a run uses. Started from a terminal (standard input and standard error are
// both terminals), the terminal; started without one, the desktop when a display answers.
// --console and --desktop force either; MIREVO_FRONTEND=console|desktop sets the default for a
// run that forces neither. The desktop is never chosen without a display that answers.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace mirevo {

enum class FrontEndKind { kConsole, kDesktop };

struct FrontEndSituation {
  std::optional<FrontEndKind> forced;  // --console or --desktop
  std::string defaultSetting;          // MIREVO_FRONTEND; empty when unset
  bool terminal = false;               // standard input and standard error are terminals
};

struct FrontEndDecision {
  FrontEndKind kind = FrontEndKind::kConsole;
  // Non-empty: why the desktop asked for is not used, or an unusable MIREVO_FRONTEND; for the
  // user, once, on standard error.
  std::string note;
};

// `displayAnswers` is called at most once, and only when the choice depends on it.
FrontEndDecision ChooseFrontEnd(const FrontEndSituation& situation,
                                const std::function<bool()>& displayAnswers);

// The situation of this process: the environment and its standard input and error.
FrontEndSituation CurrentFrontEndSituation(std::optional<FrontEndKind> forced);

}  // namespace mirevo
