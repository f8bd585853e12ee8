// Shared by the scene controls' Win32 tests: the scene's Win32 start-up
// once per program, real mouse input, and a shown borderless form whose
// scene fills it over a white root.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <initializer_list>

#include "scene/sg_control_action.h"  // first: it undoes the Win32 FindResource macro

#include "classlib/forms.h"
#include "scene/sg_scene.h"

namespace kelm::test {

// Moves the cursor to a screen point by real input (with flags: buttons,
// the wheel and its data), then handles what is queued.
void MouseAt(int x, int y, DWORD flags = 0, DWORD data = 0);
// A left click there, then a moment's messages handled.
void ClickAt(int x, int y);
// Mouse input handled through the class library's loop, which offers each
// message to a running drag first (MouseAt's plain dispatch would not).
void MouseThroughApplication(int x, int y, DWORD flags = 0);
// A modifier held around a click, sent as one input so nothing comes
// between.
void ModifiedClickAt(WORD vk, int x, int y);
// One key going down or up, by real input.
void KeyEvent(WORD vk, bool up);
// A key with modifiers held around it, then what it queued handled.
void Press(WORD vk, std::initializer_list<WORD> held = {});
// Lower-case letters and spaces, one key each.
void TypeLetters(const char* s);

class SceneWindow : public ::testing::Test {
 protected:
  // Borderless, so the bounds are the client's; the scene over all of it.
  void MakeWindow(int left, int top, int width, int height);
  // Lets go of the mouse far away and frees the form.
  void TearDown() override;
  // Shows and activates the form, focuses the scene and paints.
  void Show();
  // A pixel of the scene's window, painted first.
  COLORREF Pixel(int x, int y);
  // A control of class T owned by the form, placed on the root.
  template <class T>
  T* Add(float x, float y, float w, float h) {
    T* c = classlib::New<T>(form);
    c->SetBounds(x, y, w, h);
    root->AddObject(c);
    return c;
  }

  classlib::TForm* form = nullptr;
  scene::TsgScene* host = nullptr;
  scene::TsgBackground* root = nullptr;
};

}  // namespace kelm::test
