// The dialog templates as data: caption, size and controls, all in dialog units, in the order of
// the template (which is also the tab order). A loader turns them into windows.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace mirevo::res {

// Style bits, with the values of the classic resource format so a template reads like one.
inline constexpr std::uint32_t WS_POPUP = 0x80000000u;
inline constexpr std::uint32_t WS_CHILD = 0x40000000u;
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000u;
inline constexpr std::uint32_t WS_CAPTION = 0x00C00000u;
inline constexpr std::uint32_t WS_BORDER = 0x00800000u;
inline constexpr std::uint32_t WS_SYSMENU = 0x00080000u;
inline constexpr std::uint32_t WS_GROUP = 0x00020000u;
inline constexpr std::uint32_t WS_TABSTOP = 0x00010000u;
inline constexpr std::uint32_t DS_MODALFRAME = 0x0080u;
inline constexpr std::uint32_t DS_SETFONT = 0x0040u;
inline constexpr std::uint32_t BS_PUSHBUTTON = 0x0000u;
inline constexpr std::uint32_t BS_DEFPUSHBUTTON = 0x0001u;
inline constexpr std::uint32_t BS_AUTOCHECKBOX = 0x0003u;
inline constexpr std::uint32_t BS_TYPEMASK = 0x000Fu;
inline constexpr std::uint32_t ES_LEFT = 0x0000u;
inline constexpr std::uint32_t ES_AUTOHSCROLL = 0x0080u;
inline constexpr std::uint32_t SS_LEFT = 0x0000u;

enum class ControlKind { kButton, kEdit, kStatic };

struct ControlTemplate {
  ControlKind kind;
  int id;
  std::string_view text;
  int x, y, cx, cy;
  std::uint32_t style;
};

// The templates name no font: the loader uses the desktop's dialog font.
struct DialogTemplate {
  int id;
  std::string_view caption;
  int cx, cy;
  std::uint32_t style;
  std::span<const ControlTemplate> controls;
};

// The template with number `id`, or nullptr when there is none.
const DialogTemplate* FindDialogTemplate(int id);

}  // namespace mirevo::res
