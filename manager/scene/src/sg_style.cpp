// Style books (TsgResources) and the program's default style.
#include "scene/sg_style.h"

#include <algorithm>

#include "classlib/classdef.h"
#include "classlib/filer.h"
#include "scene/sg_classes.h"
#include "scene/sg_visual.h"

namespace kelm::scene {

using classlib::TComponent;
using classlib::TStream;

namespace {
// When set, LoadFile first looks for the book's file name appended directly to the string this
// returns, so that string must carry its own trailing separator.
TsgProgramFolder g_programFolder = nullptr;
TsgDefaultStyleSource g_defaultSource = nullptr;
TsgObject* g_defaultStyle = nullptr;
// DefaultStyle sets this on its first call, before reading. A missing source, a throwing source, a
// null stream or a tree that is no scene object is therefore cached as no style, and a source set
// later is only read after ResetDefaultStyle.
bool g_defaultRead = false;

// A loaded tree that is not a scene object is no style: it goes.
TsgObject* AsStyleRoot(TComponent* loaded) {
  // A null load passes through as null; a non-null tree of another class is freed here and the
  // caller gets null.
  auto* root = dynamic_cast<TsgObject*>(loaded);
  if (loaded && !root) classlib::Free(loaded);
  return root;
}

void ShowAtDesignTime(TsgObject* root) {
  if (!root || !root->IsVisual()) return;
  std::vector<TsgObject*> tree;
  root->CollectTree(tree);
  for (TsgObject* obj : tree)
    if (TsgVisualObject* v = obj->Visual()) v->SetDesignHide(false);
}
}  // namespace

void SetProgramFolderSource(TsgProgramFolder source) { g_programFolder = source; }

void SetDefaultStyleSource(TsgDefaultStyleSource source) { g_defaultSource = source; }

TsgObject* LoadedDefaultStyle() { return g_defaultStyle; }

TsgObject* DefaultStyle() {
  if (g_defaultRead) return g_defaultStyle;
  g_defaultRead = true;
  if (!g_defaultSource) return nullptr;
  std::unique_ptr<TStream> stream;
  try {
    stream = g_defaultSource();
  } catch (const std::exception&) {
    // An unreadable resource is as good as none.
    return nullptr;
  }
  // LoadObjectFromStream returns null on a failed read, which AsStyleRoot passes on, so the cached
  // style is then null.
  if (stream) g_defaultStyle = AsStyleRoot(LoadObjectFromStream(nullptr, *stream));
  return g_defaultStyle;
}

// The cache is cleared before the old tree is freed, so the next DefaultStyle call reads the
// source again and nothing reached while freeing finds the dying tree in the cache.
void ResetDefaultStyle() {
  TsgObject* old = g_defaultStyle;
  g_defaultStyle = nullptr;
  g_defaultRead = false;
  classlib::Free(old);
}

// ---- TsgResources
CL_CLASS(TsgResources) {
  // The text list is not written as a property; the parsed tree goes through the ResourcesBin
  // binary property defined in DefineProperties.
  c.Object("Resource", &TsgResources::Resource, &TsgResources::SetResource).Stored(false);
  c.WStr("FileName", &TsgResources::FileName, &TsgResources::SetFileName);
}

TsgResources::TsgResources(TComponent* AOwner)
    : TComponent(AOwner), resource_(classlib::New<classlib::TStringList>()) {
  // Every change to the text list reparses it into a new root through ResourceChanged.
  resource_->OnChange = classlib::EventOf<&TsgResources::ResourceChanged>(this);
}

TsgResources::~TsgResources() {
  classlib::Free(root_);
  // The handler is detached before the list is freed, so no change from the list reaches
  // ResourceChanged after root_ is gone.
  resource_->OnChange = nullptr;
  classlib::Free(resource_);
}

void TsgResources::DefineProperties(classlib::TFiler& filer) {
  TComponent::DefineProperties(filer);
  // The last argument writes the binary block only while a root exists; reading it replaces the
  // tree through ReadBin.
  filer.DefineBinaryProperty(
      "ResourcesBin", [this](TStream& s) { ReadBin(s); }, [this](TStream& s) { WriteBin(s); },
      root_ != nullptr);
}

// Frees the current tree, adopts the given one (null means no style) and asks every registered
// scene to restyle.
void TsgResources::TakeRoot(TsgObject* root) {
  TsgObject* old = root_;
  root_ = nullptr;
  classlib::Free(old);
  root_ = root;
  ShowAtDesignTime(root_);
  // A copy: a scene may leave the book while restyling.
  const std::vector<IsgScene*> scenes = scenes_;
  for (IsgScene* scene : scenes) scene->UpdateStyle();
}

void TsgResources::SetRoot(TsgObject* root) {
  // Without this check TakeRoot would free the very tree it is then asked to keep.
  if (root == root_) return;
  TakeRoot(root);
}

void TsgResources::ResourceChanged(classlib::TObject* sender) {
  (void)sender;
  // The old tree goes first, so a text that fails to load leaves no style
  // rather than the previous one.
  TsgObject* old = root_;
  root_ = nullptr;
  classlib::Free(old);
  classlib::TMemoryStream text;
  resource_->SaveToStream(text);
  TsgObject* root = nullptr;
  // Empty text leaves root null, so TakeRoot tells the scenes there is no style.
  if (text.Size() > 0) {
    text.SetPosition(0);
    root = AsStyleRoot(LoadObjectFromTextStream(nullptr, text));
  }
  TakeRoot(root);
}

void TsgResources::ReadBin(TStream& stream) {
  TsgObject* old = root_;
  root_ = nullptr;
  classlib::Free(old);
  TakeRoot(AsStyleRoot(LoadObjectFromStream(nullptr, stream)));
}

void TsgResources::WriteBin(TStream& stream) {
  if (root_) SaveObjectToStream(root_, stream);
}

void TsgResources::SetFileName(const std::u16string& v) {
  if (v == fileName_) return;
  fileName_ = v;
  // While the component is loading, the file is read in Loaded instead, once all properties are
  // set.
  if (!IsLoading()) LoadFile();
}

void TsgResources::Loaded() {
  inherited::Loaded();
  if (!fileName_.empty()) LoadFile();
}

void TsgResources::LoadFile() {
  if (fileName_.empty()) return;
  std::u16string path;
  if (g_programFolder) {
    std::u16string beside = g_programFolder() + fileName_;
    if (classlib::FileExists(beside)) path = beside;
  }
  // The name as given is the fallback, so an absolute path or a path relative to the working
  // folder still works.
  if (path.empty() && classlib::FileExists(fileName_)) path = fileName_;
  // A missing file leaves the book as it is.
  if (!path.empty()) resource_->LoadFromFile(path);
}

void TsgResources::AddScene(IsgScene* scene) {
  // Null and duplicate scenes are ignored, so each scene is told to restyle once per change.
  if (scene && std::find(scenes_.begin(), scenes_.end(), scene) == scenes_.end())
    scenes_.push_back(scene);
}

void TsgResources::RemoveScene(IsgScene* scene) {
  // Removes every occurrence; a scene that was never added is a no-op.
  scenes_.erase(std::remove(scenes_.begin(), scenes_.end(), scene), scenes_.end());
}

void RegisterStyleClasses() { classlib::RegisterClasses({TsgResources::StaticClass()}); }

}  // namespace kelm::scene
