#include "DrawingLibraries.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace iplug {
namespace igraphics {
namespace detail {

namespace {

// The names under which the loader knows the two libraries.
constexpr const char* kCairoSoname = "libcairo.so.2";
constexpr const char* kPixmanSoname = "libpixman-1.so.0";

// An address inside this code, to find the object that holds it.
void Anchor() {}

bool Holds(const dl_phdr_info& info, const void* address) {
  const auto a = reinterpret_cast<ElfW(Addr)>(address);
  for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info.dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const ElfW(Addr) start = info.dlpi_addr + ph.p_vaddr;
    if (a >= start && a - start < ph.p_memsz) return true;
  }
  return false;
}

// Whether the object names `soname` among the libraries it needs.
bool Needs(const dl_phdr_info& info, const char* soname) {
  const ElfW(Dyn)* dynamic = nullptr;
  for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
    if (info.dlpi_phdr[i].p_type == PT_DYNAMIC) {
      dynamic = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + info.dlpi_phdr[i].p_vaddr);
    }
  }
  if (dynamic == nullptr) return false;
  ElfW(Addr) strings = 0;
  for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
    if (d->d_tag == DT_STRTAB) strings = d->d_un.d_ptr;
  }
  if (strings == 0) return false;
  // The loader relocates the table's address in place for the objects it
  // maps, not for the kernel's vDSO.
  if (strings < info.dlpi_addr) strings += info.dlpi_addr;
  for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
    if (d->d_tag == DT_NEEDED && std::strcmp(reinterpret_cast<const char*>(strings + d->d_un.d_val), soname) == 0) {
      return true;
    }
  }
  return false;
}

struct Census {
  int index = 0;           // of the object being looked at; 0 is the program
  int selfIndex = -1;      // the object holding this code
  bool selfNeedsCairo = false;
  bool othersNeedCairo = false;
};

int Count(dl_phdr_info* info, std::size_t, void* data) {
  auto* census = static_cast<Census*>(data);
  const bool self = Holds(*info, reinterpret_cast<const void*>(&Anchor));
  const bool needsCairo = Needs(*info, kCairoSoname);
  if (self) {
    census->selfIndex = census->index;
    census->selfNeedsCairo = needsCairo;
  } else if (needsCairo) {
    census->othersNeedCairo = true;
  }
  ++census->index;
  return 0;
}

Census TakeCensus() {
  Census census;
  dl_iterate_phdr(&Count, &census);
  return census;
}

bool InLoadedLibrary(const Census& census) { return census.selfIndex > 0; }

}  // namespace

bool CairoLeavesWithThisLibrary() {
  const Census census = TakeCensus();
  // A cairo this code does not name itself might be anyone's: leave it be.
  return InLoadedLibrary(census) && census.selfNeedsCairo && !census.othersNeedCairo;
}

void KeepPixmanLoaded() {
  if (!InLoadedLibrary(TakeCensus())) return;
  // Only marks the pixman already loaded; the handle is kept on purpose.
  (void)dlopen(kPixmanSoname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace detail
}  // namespace igraphics
}  // namespace iplug
