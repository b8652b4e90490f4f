/*
 * Picks the front end in two steps: CurrentFrontEndSituation gathers what the choice rests on, and
 * ChooseFrontEnd ranks it, a forced kind first, then the setting, then the terminal.
 */
#include "app/FrontEndChoice.h"

#include <unistd.h>

#include "app/Environment.h"

namespace mirevo {

FrontEndDecision ChooseFrontEnd(const FrontEndSituation& situation,
                                const std::function<bool()>& displayAnswers) {
  FrontEndDecision decision;
  std::optional<FrontEndKind> wanted = situation.forced;
  if (!wanted && !situation.defaultSetting.empty()) {
    if (situation.defaultSetting == "console") {
      wanted = FrontEndKind::kConsole;
    } else if (situation.defaultSetting == "desktop") {
      wanted = FrontEndKind::kDesktop;
    } else {
      // `wanted` stays empty here, so the terminal test below decides; the second note needs a
      // wanted desktop and so cannot overwrite this one.
      decision.note = "MIREVO_FRONTEND is '" + situation.defaultSetting +
                      "', not 'console' or 'desktop'; it is ignored";
    }
  }
  // Both early returns leave `kind` at its default, kConsole, and spare the display a call.
  if (wanted == FrontEndKind::kConsole) return decision;
  if (!wanted && situation.terminal) return decision;
  if (displayAnswers()) {
    decision.kind = FrontEndKind::kDesktop;
  } else if (wanted == FrontEndKind::kDesktop) {
    decision.note = "no display answers (DISPLAY, WAYLAND_DISPLAY): the terminal is used";
  }
  return decision;
}

FrontEndSituation CurrentFrontEndSituation(std::optional<FrontEndKind> forced) {
  FrontEndSituation situation;
  situation.forced = forced;
  situation.defaultSetting = EnvironmentValue("MIREVO_FRONTEND");
  situation.terminal = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1;
  return situation;
}

}  // namespace mirevo
