// The tree's OLE drag manager: the drop target registered for the tree's
// window and the drop source of drags started in it. It forwards every
// call to the tree (ProcessDragEnter, ProcessDragOver, ProcessDragLeave,
// ProcessDrop) and feeds the shell's drag image object when there is one.
#pragma once

#include <objidl.h>
#include <oleidl.h>
#include <shlobj.h>
#include <windows.h>

#include "classlib/comobj.h"

namespace kelm::lazytree {

class TBaseLazyTree;

// {E19D6F3A-0B72-4C85-A6E4-2D3B8C5F9107}
inline constexpr GUID IID_ILTDragManager = {
    0xE19D6F3A, 0x0B72, 0x4C85, {0xA6, 0xE4, 0x2D, 0x3B, 0x8C, 0x5F, 0x91, 0x07}};

// COM objects are freed by their last Release, never through a base.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class ILTDragManager : public IUnknown {
 public:
  // Tells the shell's drag image object that the drag left.
  virtual void STDMETHODCALLTYPE LeaveDropHelper() = 0;
  // The data object of the drag over the tree, else one of the tree's
  // (counted: the caller releases it).
  virtual IDataObject* STDMETHODCALLTYPE DataObject() = 0;
  // The tree of this process that started the drag now over this tree.
  virtual TBaseLazyTree* STDMETHODCALLTYPE SourceTree() = 0;
  virtual bool STDMETHODCALLTYPE DropHelperAvailable() = 0;
  virtual bool STDMETHODCALLTYPE TargetActive() = 0;
};

class TLTDragManager : public classlib::TInterfacedObject,
                       public ILTDragManager,
                       public IDropSource,
                       public IDropTarget {
  CL_DECLARE_CLASS(TLTDragManager, TInterfacedObject)
 public:
  explicit TLTDragManager(TBaseLazyTree* tree);
  CL_COM_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;

  void STDMETHODCALLTYPE LeaveDropHelper() override;
  IDataObject* STDMETHODCALLTYPE DataObject() override;
  TBaseLazyTree* STDMETHODCALLTYPE SourceTree() override { return overSource_; }
  bool STDMETHODCALLTYPE DropHelperAvailable() override { return dropHelper_ != nullptr; }
  bool STDMETHODCALLTYPE TargetActive() override { return entered_; }

  // IDropSource
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escapePressed, DWORD keyState) override;
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD effect) override;
  // IDropTarget
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keyState, POINTL pt,
                                      DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keyState, POINTL pt, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keyState, POINTL pt,
                                 DWORD* effect) override;

  // The tree went: nothing is forwarded any more.
  void TreeGone() { tree_ = nullptr; }

 protected:
  ~TLTDragManager() override;

 private:
  bool UseHelper() const { return dropHelper_ && fullWindowDrag_; }

  TBaseLazyTree* tree_;
  TBaseLazyTree* overSource_ = nullptr;
  bool entered_ = false;
  IDataObject* currentData_ = nullptr;  // counted
  IDropTargetHelper* dropHelper_ = nullptr;
  BOOL fullWindowDrag_ = FALSE;
};
#pragma GCC diagnostic pop

}  // namespace kelm::lazytree
