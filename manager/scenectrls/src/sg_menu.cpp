// Pop-up menus through the replaceable entry.
#include "scenectrls/sg_menu.h"

namespace kelm::scenectrls {
namespace {
// Null until SetMenuPopupEntry is called, and while it stays null PopupMenuAt shows nothing and
// returns false.
TsgMenuPopupEntry g_menuEntry = nullptr;
}  // namespace

void SetMenuPopupEntry(TsgMenuPopupEntry entry) { g_menuEntry = entry; }
TsgMenuPopupEntry MenuPopupEntry() { return g_menuEntry; }

// Without AutoCheck the state is kept; a radio item always ends checked, and any other item flips.
bool CheckedAfterClick(const TsgMenuItem& item) {
  if (!item.AutoCheck) return item.Checked;
  return item.RadioItem || !item.Checked;
}

bool PopupMenuAt(const TsgMenu& menu, int x, int y) {
  if (!g_menuEntry) return false;
  const TsgMenuItem* chosen = g_menuEntry(menu, x, y);
  if (!chosen) return false;
  // The handler is copied first, so the running call does not depend on the chosen item staying
  // unchanged.
  const std::function<void()> click = chosen->OnClick;
  if (click) click();
  return true;
}

}  // namespace kelm::scenectrls
