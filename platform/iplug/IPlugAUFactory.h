/*
 * Packs a component record and its plug-in object into a single malloc'd block and supplies the C
 * functions a host calls on it. Factory makes the record with no plug-in inside, Open constructs
 * the plug-in in the storage behind the header, and Close destroys it and frees the block. Lookup
 * maps a selector to a thunk, which turns self into the plug-in, forwards the call and converts an
 * exception into a status. The way self is resolved is a template parameter, so the same thunks
 * serve both records and bare plug-in objects.
 */
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#include "IPlugAU.h"

namespace iplug {

// The words at the start of every component record made by IPlugAUFactory.
struct AUComponentRecordHeader {
  // Must stay the first member: the host gets the address of this field and passes it back as
  // self, which Header, Storage and the free in Close all take for the start of the block.
  KAUComponentInterface mInterface;  // open, close, lookup, reserved (null)
  // Builds the plug-in in the given memory, which is the storage part of the same record.
  IPlugAU* (*mConstruct)(void* memory, void* componentInstance);
  void (*mDestruct)(IPlugAU* plug);
  void* mNull[2];
  // Tells Close whether a plug-in object exists in the storage. It stays false when construction
  // throws.
  bool mConstructed;
};

// The Audio Unit component factory for a plug-in class: one malloc'd record
// holding the interface and the storage of one plug-in object, which lives
// there from open to close.
template <class Plug, bool DoesMIDI = false>
class IPlugAUFactory {
 public:
  // Allocates the record only; no plug-in code runs until Open. The caller owns the result and
  // gives it up through Close, which frees it. Returns null when memory runs out.
  static KAUComponentInterface* Factory() {
    // Paired with std::free in Close, so neither side can switch to new or delete alone.
    void* block = std::malloc(kRecordSize);
    if (block == nullptr) return nullptr;
    auto* header = new (block) AUComponentRecordHeader{};
    header->mInterface = KAUComponentInterface{&Open, &Close, &Lookup, nullptr};
    header->mConstruct = &Construct;
    header->mDestruct = &Destruct;
    header->mNull[0] = nullptr;
    header->mNull[1] = nullptr;
    header->mConstructed = false;
    return &header->mInterface;
  }

  // Valid as soon as the record exists, even before Open, since it only computes an address.
  static void* Storage(void* self) { return static_cast<unsigned char*>(self) + kStorageOffset; }
  // Goes through Plug first because the storage holds a Plug, and the conversion to IPlugAU then
  // applies any base-class offset. The launder is there because the object was created in raw
  // bytes. Call it only between a successful construction and Close.
  static IPlugAU* FromRecord(void* self) { return std::launder(reinterpret_cast<Plug*>(Storage(self))); }

 private:
  // Fails the build as soon as the template is used with DoesMIDI set.
  static_assert(!DoesMIDI, "the stand-in has no MIDI selectors");
  // Rounds the header size up to the next multiple of the plug-in's alignment. For example, a
  // 72-byte header with an alignment of 16 gives (72 + 15) / 16 * 16 = 80, so 8 bytes of padding
  // precede the plug-in.
  static constexpr std::size_t kStorageOffset =
      (sizeof(AUComponentRecordHeader) + alignof(Plug) - 1) / alignof(Plug) * alignof(Plug);
  static constexpr std::size_t kRecordSize = kStorageOffset + sizeof(Plug);
  // The offset is aligned only relative to the block, and malloc guarantees no more than
  // max_align_t, so an over-aligned plug-in class is rejected at compile time.
  static_assert(alignof(Plug) <= alignof(std::max_align_t), "malloc must align the plug-in storage");

  static AUComponentRecordHeader* Header(void* self) { return static_cast<AUComponentRecordHeader*>(self); }

  // The plug-in that MakePlug builds must be a Plug, because the record is sized and later read
  // back for that class.
  static IPlugAU* Construct(void* memory, void* componentInstance) {
    IPlugAU* plug = MakePlug(memory);
    plug->SetComponentInstance(componentInstance);
    return plug;
  }
  // Ends the object's life without releasing memory, since the storage belongs to the record. The
  // destructor is virtual, so the whole derived plug-in is torn down.
  static void Destruct(IPlugAU* plug) { plug->~IPlugAU(); }

  // On failure the record itself stays allocated, and Close is still needed to free it.
  static KAUStatus Open(void* self, void* componentInstance) {
    try {
      IPlugAU* plug = Header(self)->mConstruct(Storage(self), componentInstance);
      // Set before the presets are pruned: if pruning throws, Open reports failure but Close still
      // destroys the finished object.
      Header(self)->mConstructed = true;
      plug->PruneUninitializedPresets();
      return kKAUNoErr;
    } catch (...) {
      return kKAUErrFailedInitialization;
    }
  }
  // Works after a failed Open too, where it skips the plug-in and just frees the block. The order
  // matters: the plug-in lives inside the block, and the flag is read from the header before the
  // header ends. Self is dangling once this returns.
  static KAUStatus Close(void* self) {
    AUComponentRecordHeader* header = Header(self);
    if (header->mConstructed) header->mDestruct(FromRecord(self));
    header->~AUComponentRecordHeader();
    std::free(self);
    return kKAUNoErr;
  }
  static KAUMethod Lookup(std::int16_t selector);
};

// Method thunks for a way of finding the plug-in from self; each keeps
// exceptions from crossing the C interface.
template <IPlugAU* (*Resolve)(void*)>
struct AUMethodTable {
  // These are static functions with self as an ordinary first argument, so their addresses fit
  // plain C function pointers. Each Resolve gets its own set at compile time, and the table holds
  // no data.
  static KAUStatus Initialize(void* self);
  static KAUStatus Uninitialize(void* self);
  static KAUStatus GetPropertyInfo(void* self, std::uint32_t prop, std::uint32_t scope, std::uint32_t elem,
                                   std::uint32_t* outDataSize, std::uint8_t* outWritable);
  static KAUStatus GetProperty(void* self, std::uint32_t prop, std::uint32_t scope, std::uint32_t elem, void* outData,
                               std::uint32_t* ioDataSize);
  static KAUStatus SetProperty(void* self, std::uint32_t prop, std::uint32_t scope, std::uint32_t elem,
                               const void* data, std::uint32_t dataSize);
  static KAUStatus GetParameter(void* self, std::uint32_t param, std::uint32_t scope, std::uint32_t elem,
                                double* outValue);
  static KAUStatus SetParameter(void* self, std::uint32_t param, std::uint32_t scope, std::uint32_t elem,
                                double value, std::uint32_t bufferOffset);
  static KAUStatus Reset(void* self, std::uint32_t scope, std::uint32_t elem);
  static KAUStatus AddPropertyListener(void* self, std::uint32_t prop, KAUPropertyListenerProc proc, void* userData);
  static KAUStatus RemovePropertyListener(void* self, std::uint32_t prop, KAUPropertyListenerProc proc,
                                          void* userData);
  static KAUStatus Render(void* self, std::uint32_t* ioActionFlags, const KAUTimeStamp* timeStamp,
                          std::uint32_t outputBus, std::uint32_t frames, KAUBufferList* ioData);
  static KAUStatus AddRenderNotify(void* self, KAURenderProc proc, void* refCon);
  static KAUStatus RemoveRenderNotify(void* self, KAURenderProc proc, void* refCon);
  static KAUStatus ScheduleParameters(void* self, const KAUParameterEvent* events, std::uint32_t count);
  static KAUMethod Lookup(std::int16_t selector);
};

template <IPlugAU* (*Resolve)(void*)>
KAUMethod AUMethodTable<Resolve>::Lookup(std::int16_t selector) {
  // Each method is cast to the common KAUMethod type, so the caller must cast it back to the exact
  // signature of that selector before calling it. A new selector needs a declaration, a thunk and
  // a case here.
  switch (selector) {
    case kKAUInitializeSelect: return reinterpret_cast<KAUMethod>(&Initialize);
    case kKAUUninitializeSelect: return reinterpret_cast<KAUMethod>(&Uninitialize);
    case kKAUGetPropertyInfoSelect: return reinterpret_cast<KAUMethod>(&GetPropertyInfo);
    case kKAUGetPropertySelect: return reinterpret_cast<KAUMethod>(&GetProperty);
    case kKAUSetPropertySelect: return reinterpret_cast<KAUMethod>(&SetProperty);
    case kKAUGetParameterSelect: return reinterpret_cast<KAUMethod>(&GetParameter);
    case kKAUSetParameterSelect: return reinterpret_cast<KAUMethod>(&SetParameter);
    case kKAUResetSelect: return reinterpret_cast<KAUMethod>(&Reset);
    case kKAUAddPropertyListenerSelect: return reinterpret_cast<KAUMethod>(&AddPropertyListener);
    case kKAURemovePropertyListenerSelect: return reinterpret_cast<KAUMethod>(&RemovePropertyListener);
    case kKAURenderSelect: return reinterpret_cast<KAUMethod>(&Render);
    case kKAUAddRenderNotifySelect: return reinterpret_cast<KAUMethod>(&AddRenderNotify);
    case kKAURemoveRenderNotifySelect: return reinterpret_cast<KAUMethod>(&RemoveRenderNotify);
    case kKAUScheduleParametersSelect: return reinterpret_cast<KAUMethod>(&ScheduleParameters);
    // Null marks a selector that isn't supported; the classic entry turns it into the
    // unimplemented status.
    default: return nullptr;
  }
}

// Wraps a whole function body. Resolving self happens inside the try as well, so an exception from
// either step becomes a status. Commas in the forwarded arguments are fine because they sit within
// the call's own parentheses.
#define KADRUNE_AU_THUNK(call)              \
  try {                                     \
    return call;                            \
  } catch (...) {                           \
    return kKAUErrCannotDoInCurrentContext; \
  }

template <IPlugAU* (*R)(void*)>
KAUStatus AUMethodTable<R>::Initialize(void* self) { KADRUNE_AU_THUNK(R(self)->AUInitialize()) }
template <IPlugAU* (*R)(void*)>
KAUStatus AUMethodTable<R>::Uninitialize(void* self) { KADRUNE_AU_THUNK(R(self)->AUUninitialize()) }
template <IPlugAU* (*R)(void*)>
KAUStatus AUMethodTable<R>::GetPropertyInfo(void* self, std::uint32_t prop, std::uint32_t scope, std::uint32_t elem,
                                            std::uint32_t* outDataSize, std::uint8_t* outWritable) {
  KADRUNE_AU_THUNK(R(self)->AUGetPropertyInfo(prop, scope, elem, outDataSize, outWritable))
}
template <IPlugAU* (*R)(void*)>
KAUStatus AUMethodTable<R>::GetProperty(void* self, std::uint32_t prop, std::uint32_t scope, std::uint32_t elem,
                                        void* outData, std::uint32_t* ioDataSize) {
  KADRUNE_AU_THUNK(R(self)->AUGetProperty(prop, scope, elem, outData, ioDataSize))
}
template <IPlugAU* (*R)(void*)>
KAUStatus AUMethodTable<R>::SetProperty(void* self, std::uint32_t prop, std::uint32_t scope, std::uint32_t elem,
                                        const void* data, std::uint32_t dataSize) {
  KADRUNE_AU_THUNK(R(self)->AUSetProperty(prop, scope, elem, data, dataSize))
}
template <IPlugAU* (*R)(void*)>
KAUStatus AUMethodTable<R>::GetParameter(void* self, std::uint32_t param, std::uint32_t scope, std::uint32_t elem,
                                         double* outValue) {
  KADRUNE_AU_THUNK(R(self)->AUGetParameter(param, scope, elem, outValue))
}
template <IPlugAU* (*R)(void*)>
KAUStatus AUMethodTable<R>::SetParameter(void* self, std::uint32_t param, std::uint32_t scope, std::uint32_t elem,
                                         double value, std::uint32_t bufferOffset) {
  KADRUNE_AU_THUNK(R(self)->AUSetParameter(param, scope, elem, value, bufferOffset))
}
template <IPlugAU* (*R)(void*)>
KAUStatus AUMethodTable<R>::Reset(void* self, std::uint32_t scope, std::uint32_t elem) {
  KADRUNE_AU_THUNK(R(self)->AUReset(scope, elem))
}
template <IPlugAU* (*R)(void*)>
KAUStatus AUMethodTable<R>::AddPropertyListener(void* self, std::uint32_t prop, KAUPropertyListenerProc proc,
                                                void* userData) {
  KADRUNE_AU_THUNK(R(self)->AUAddPropertyListener(prop, proc, userData))
}
template <IPlugAU* (*R)(void*)>
KAUStatus AUMethodTable<R>::RemovePropertyListener(void* self, std::uint32_t prop, KAUPropertyListenerProc proc,
                                                   void* userData) {
  KADRUNE_AU_THUNK(R(self)->AURemovePropertyListener(prop, proc, userData))
}
template <IPlugAU* (*R)(void*)>
KAUStatus AUMethodTable<R>::Render(void* self, std::uint32_t* ioActionFlags, const KAUTimeStamp* timeStamp,
                                   std::uint32_t outputBus, std::uint32_t frames, KAUBufferList* ioData) {
  // An exception from the plug-in's audio code ends here as an error status instead of unwinding
  // into the host's render thread.
  KADRUNE_AU_THUNK(R(self)->AURender(ioActionFlags, timeStamp, outputBus, frames, ioData))
}
template <IPlugAU* (*R)(void*)>
KAUStatus AUMethodTable<R>::AddRenderNotify(void* self, KAURenderProc proc, void* refCon) {
  KADRUNE_AU_THUNK(R(self)->AUAddRenderNotify(proc, refCon))
}
template <IPlugAU* (*R)(void*)>
KAUStatus AUMethodTable<R>::RemoveRenderNotify(void* self, KAURenderProc proc, void* refCon) {
  KADRUNE_AU_THUNK(R(self)->AURemoveRenderNotify(proc, refCon))
}
template <IPlugAU* (*R)(void*)>
KAUStatus AUMethodTable<R>::ScheduleParameters(void* self, const KAUParameterEvent* events, std::uint32_t count) {
  KADRUNE_AU_THUNK(R(self)->AUScheduleParameters(events, count))
}

#undef KADRUNE_AU_THUNK

template <class Plug, bool DoesMIDI>
KAUMethod IPlugAUFactory<Plug, DoesMIDI>::Lookup(std::int16_t selector) {
  // Self is the record here, not the plug-in, so the table is instantiated with FromRecord. These
  // methods must not be given a bare plug-in pointer.
  return AUMethodTable<&IPlugAUFactory<Plug, DoesMIDI>::FromRecord>::Lookup(selector);
}

// The view factory's work for a unit: the plug-in object through the private
// property, and its editor when it has one. Neither throws: a failure to open
// gives no view, and a close always leaves the unit without an editor.
void* IPlugAUViewForUnit(void* unitSelf, KAUGetPropertyProc getProperty) noexcept;
// Does nothing when view isn't the unit's current editor.
void IPlugAUCloseViewForUnit(void* unitSelf, KAUGetPropertyProc getProperty, void* view) noexcept;

}  // namespace iplug
