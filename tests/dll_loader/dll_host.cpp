// SPDX-License-Identifier: LGPL-2.1-or-later
// kalvento_dll_host: the kalvento program with one difference: `--plugin kalvento.dll`
// maps the Windows DLL into this 32-bit Linux process and drives it as a Windows host
// would. Every call into the DLL (its TLS callbacks, DllMain, GetFilterTable and the
// table's entry points) goes through a checked call at the stack alignment asked for.
//
//   kalvento_dll_host [--stack-offset 0|4|8|12] [--base preferred|away] [--report FILE]
//                     COMMAND ARGS...           (COMMAND as for kalvento)
//   kalvento_dll_host --cpu-level               the kernel level this processor gives
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "abi/host_records.h"
#include "checked_call.h"
#include "dsp/cpu.h"
#include "host/filter_module.h"
#include "pe_image.h"
#include "windows_runtime.h"

// cli/main.cpp's main, built into this program under another name.
int kalvento_program_main(int argc, char** argv);

namespace kalvento::dll_loader {
namespace {

// These are the reason codes passed as the second argument to TLS callbacks and to DllMain.
constexpr uint32_t kProcessAttach = 1;
constexpr uint32_t kProcessDetach = 0;

Placement g_placement = Placement::kPreferred;
std::string g_reportPath;

// Each line opens, appends and closes the file, so lines from earlier runs are kept. Without
// --report, nothing is written.
void Report(const std::string& line) {
  if (g_reportPath.empty()) return;
  if (std::FILE* f = std::fopen(g_reportPath.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// The loaded DLL. The host gets `proxy`, a copy of the DLL's table whose entry points
// lead through checked calls; the DLL keeps seeing its own table, with the host's values
// and services copied in before each call.
struct LoadedFilter {
  // The entry points below cast the FilterTable* they receive back to LoadedFilter*. That cast
  // needs proxy at offset zero, which the static_assert enforces.
  FilterTable proxy;  // first: the host's table pointer is this object's address
  FilterTable* real = nullptr;
  std::unique_ptr<PeImage> image;
  // The DLL is handed this copy, not the host's record. Its three frame callbacks are replaced by
  // the HOSTCALL trampolines.
  HostServices services{};  // what the DLL calls: the host's services, stack realigned
  const HostServices* hostServices = nullptr;
};
static_assert(offsetof(LoadedFilter, proxy) == 0);

// Sync sets this before every call into the DLL. The trampolines use it to find the host services
// of the filter whose call is running.
LoadedFilter* g_current = nullptr;  // the filter whose call is under way

// force_align_arg_pointer realigns the stack on entry, because the DLL may call back while the
// stack sits at the offset under test.
#define HOSTCALL __attribute__((cdecl, force_align_arg_pointer))

int32_t HOSTCALL ReadFrameStatus(EditHandle edit, int32_t frame, FrameStatus* status) {
  return g_current->hostServices->readFrameStatus(edit, frame, status);
}
int32_t HOSTCALL WriteFrameStatus(EditHandle edit, int32_t frame, FrameStatus* status) {
  return g_current->hostServices->writeFrameStatus(edit, frame, status);
}
int32_t HOSTCALL QueryFrameFlag(EditHandle edit, int32_t frame) {
  return g_current->hostServices->queryFrameFlag(edit, frame);
}

// Hands the host's settings and services to the DLL's table, as a host writes them there.
void Sync(LoadedFilter* f) {
  g_current = f;
  f->real->trackValues = f->proxy.trackValues;
  f->real->checkValues = f->proxy.checkValues;
  f->hostServices = f->proxy.hostServices;
  if (f->hostServices == nullptr) {
    f->real->hostServices = nullptr;
    return;
  }
  f->services = *f->hostServices;
  f->services.readFrameStatus = f->hostServices->readFrameStatus ? &ReadFrameStatus : nullptr;
  f->services.writeFrameStatus = f->hostServices->writeFrameStatus ? &WriteFrameStatus : nullptr;
  f->services.queryFrameFlag = f->hostServices->queryFrameFlag ? &QueryFrameFlag : nullptr;
  f->real->hostServices = &f->services;
}

// Each wrapper recovers its LoadedFilter from the proxy address, syncs, then calls the DLL's
// function with the DLL's own table rather than the proxy.
int32_t KCDECL ProcessFrame(FilterTable* table, FrameJob* job) {
  auto* f = reinterpret_cast<LoadedFilter*>(table);
  Sync(f);
  return static_cast<int32_t>(CheckedCall(reinterpret_cast<void*>(f->real->processFrame), {Word(f->real), Word(job)},
                                          Convention::kCdecl, "processFrame"));
}
int32_t KCDECL InitFilter(FilterTable* table) {
  auto* f = reinterpret_cast<LoadedFilter*>(table);
  Sync(f);
  return static_cast<int32_t>(
      CheckedCall(reinterpret_cast<void*>(f->real->initFilter), {Word(f->real)}, Convention::kCdecl, "initFilter"));
}
int32_t KCDECL ExitFilter(FilterTable* table) {
  auto* f = reinterpret_cast<LoadedFilter*>(table);
  Sync(f);
  return static_cast<int32_t>(
      CheckedCall(reinterpret_cast<void*>(f->real->exitFilter), {Word(f->real)}, Convention::kCdecl, "exitFilter"));
}
// This is the most recently loaded filter; Unload clears it when that filter goes.
LoadedFilter* g_messageTarget = nullptr;  // the window callback gets no table: the last loaded filter
// WindowMessage cannot find its filter from an argument. It uses g_messageTarget instead and
// assumes it is set.
int32_t KCDECL WindowMessage(void* window, uint32_t message) {
  LoadedFilter* f = g_messageTarget;
  Sync(f);
  return static_cast<int32_t>(CheckedCall(reinterpret_cast<void*>(f->real->windowMessage), {Word(window), message},
                                          Convention::kCdecl, "windowMessage"));
}

// TLS callbacks run in list order as stdcall with (module base, reason, 0), the same arguments
// DllMain gets.
void RunInitializers(LoadedFilter* f, uint32_t reason) {
  const char* what = reason == kProcessAttach ? "a TLS callback (process attach)" : "a TLS callback (process detach)";
  for (uint32_t callback : f->image->tls().callbacks) {
    CheckedCall(reinterpret_cast<void*>(static_cast<uintptr_t>(callback)), {Word(f->image->base()), reason, 0},
                Convention::kStdcall, what);
  }
}

// Order matters: the module's TLS is attached before any callback runs, then the callbacks, then
// DllMain. An image with no entry point attaches without one. A DllMain that returns 0 fails the
// load.
bool Attach(LoadedFilter* f, std::string* error) {
  if (!AttachModuleTls(f->image->tls(), error)) return false;
  RunInitializers(f, kProcessAttach);
  if (void* entry = f->image->entryPoint()) {
    if (CheckedCall(entry, {Word(f->image->base()), kProcessAttach, 0}, Convention::kStdcall,
                    "DllMain (process attach)") == 0) {
      *error = "DllMain refused to attach";
      return false;
    }
  }
  return true;
}

// Detach runs the steps of Attach in reverse: callbacks, then DllMain, with TLS detached only
// after both have run.
void Detach(LoadedFilter* f) {
  RunInitializers(f, kProcessDetach);
  if (void* entry = f->image->entryPoint()) {
    CheckedCall(entry, {Word(f->image->base()), kProcessDetach, 0}, Convention::kStdcall, "DllMain (process detach)");
  }
  DetachModuleTls();
}

// Takes back the ownership Load released. Destroying the LoadedFilter unmaps the image after
// Detach has run.
void Unload(void* handle) {
  std::unique_ptr<LoadedFilter> f(static_cast<LoadedFilter*>(handle));
  Detach(f.get());
  Report(std::string("unloaded after ") + std::to_string(CallsChecked()) + " checked calls at " +
         std::to_string(CallOffset()) + " mod 16");
  if (g_messageTarget == f.get()) g_messageTarget = nullptr;
  SetLoadedImage(nullptr, "");
}

// Load steps: install the thread block, map the image, record it, attach, fetch the table, check
// it, build the proxy. Each failure after SetLoadedImage clears that record again before
// returning.
FilterTable* Load(const std::string& path, void** handle, std::string* error) {
  std::string why;
  if (!InstallThreadBlock(&why)) {
    *error = "cannot load filter module '" + path + "': " + why;
    return nullptr;
  }
  auto f = std::make_unique<LoadedFilter>();
  f->image = PeImage::Load(path, g_placement, WindowsImports(), &why);
  if (!f->image) {
    *error = "cannot load filter module '" + path + "': " + why;
    return nullptr;
  }
  const PeImage& image = *f->image;
  // Records only the file name. For example, "out/kalvento.dll" gives "kalvento.dll", and a path
  // with no slash is used whole.
  const size_t slash = path.find_last_of('/');
  SetLoadedImage(f->image.get(), slash == std::string::npos ? path : path.substr(slash + 1));
  Report(std::string("loaded at ") + Hex(Word(image.base())) + ", preferred base " + Hex(image.preferredBase()) + ", " +
         std::to_string(image.relocationsApplied()) + " relocations applied, " + std::to_string(image.importsBound()) +
         std::string(" imports bound (") + std::to_string(image.importStubs()) + " to stubs that abort), " +
         std::to_string(image.tls().callbacks.size()) + " TLS callbacks, cpu level " +
         CpuLevelName(DetectedCpuLevel()) + ", stack at " + std::to_string(CallOffset()) + " mod 16");
  // DllMain or a callback refused, so no detach callbacks run; only the TLS attached at the start
  // is undone.
  if (!Attach(f.get(), &why)) {
    DetachModuleTls();
    SetLoadedImage(nullptr, "");
    *error = "cannot load filter module '" + path + "': " + why;
    return nullptr;
  }
  void* entry = image.Export("GetFilterTable");
  FilterTable* table = nullptr;
  if (entry == nullptr) {
    why = "it does not export GetFilterTable";
  } else {
    table = reinterpret_cast<FilterTable*>(
        static_cast<uintptr_t>(CheckedCall(entry, {}, Convention::kCdecl, "GetFilterTable")));
    if (table == nullptr) {
      why = "GetFilterTable returned no table";
    } else if (!image.Contains(Word(table)) || !image.Contains(Word(table) + sizeof(FilterTable) - 1)) {
      why = std::string("GetFilterTable returned ") + Hex(Word(table)) + ", outside the module";
      table = nullptr;
    }
  }
  // The module attached successfully, so the full Detach runs, including DllMain's detach call.
  if (table == nullptr) {
    Detach(f.get());
    SetLoadedImage(nullptr, "");
    *error = "filter module '" + path + "': " + why;
    return nullptr;
  }
  f->real = table;
  // The proxy starts as a whole copy of the DLL's table, so every field the DLL set is seen by the
  // host. Only the four present entry points are swapped for checking wrappers; absent ones stay
  // null.
  f->proxy = *table;
  f->proxy.processFrame = table->processFrame ? &ProcessFrame : nullptr;
  f->proxy.initFilter = table->initFilter ? &InitFilter : nullptr;
  f->proxy.exitFilter = table->exitFilter ? &ExitFilter : nullptr;
  f->proxy.windowMessage = table->windowMessage ? &WindowMessage : nullptr;
  g_messageTarget = f.get();
  *handle = f.get();
  // The handle and the returned table are the same object. Unload reclaims it through the handle.
  return &f.release()->proxy;
}

// Plugs Load and Unload into the host program, so its own module code loads the DLL through this
// path.
constexpr host::FilterModule::Loader kLoader{&Load, &Unload};

int Usage(const std::string& what) {
  std::fprintf(stderr,
               "kalvento_dll_host: %s\n"
               "usage: kalvento_dll_host [--stack-offset 0|4|8|12] [--base preferred|away] [--report FILE] COMMAND "
               "ARGS...\n"
               "       kalvento_dll_host --cpu-level\n",
               what.c_str());
  return 2;
}

int Main(int argc, char** argv) {
  const rlimit noCore{0, 0};  // the aborts that report a fault leave no core files behind
  setrlimit(RLIMIT_CORE, &noCore);
  int i = 1;
  // Options come in name/value pairs and stop at the first argument not starting with "--".
  // --cpu-level takes no value and exits at once.
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
    const std::string option = argv[i];
    if (option == "--cpu-level") {
      std::printf("%s\n", CpuLevelName(DetectedCpuLevel()));
      return 0;
    }
    if (i + 1 >= argc) return Usage("option " + option + " needs a value");
    const std::string value = argv[i + 1];
    if (option == "--stack-offset") {
      if (value != "0" && value != "4" && value != "8" && value != "12") {
        return Usage("--stack-offset must be 0, 4, 8 or 12, got '" + value + "'");
      }
      // std::stoi cannot throw here, because the value was matched against the four allowed
      // strings.
      SetCallOffset(static_cast<uint32_t>(std::stoi(value)));
    } else if (option == "--base") {
      if (value != "preferred" && value != "away")
        return Usage("--base must be preferred or away, got '" + value + "'");
      g_placement = value == "away" ? Placement::kAway : Placement::kPreferred;
    } else if (option == "--report") {
      g_reportPath = value;
    } else {
      return Usage("unknown option " + option);
    }
  }
  if (i >= argc) return Usage("give a COMMAND");
  host::FilterModule::UseLoader(&kLoader);
  // Options are dropped from the arguments. For example, "kalvento_dll_host --stack-offset 4 run
  // x" becomes {argv[0], "run", "x", null} with argc 3.
  std::vector<char*> args{argv[0]};
  args.insert(args.end(), argv + i, argv + argc);
  args.push_back(nullptr);
  return kalvento_program_main(static_cast<int>(args.size()) - 1, args.data());
}

}  // namespace
}  // namespace kalvento::dll_loader

int main(int argc, char** argv) { return kalvento::dll_loader::Main(argc, argv); }
