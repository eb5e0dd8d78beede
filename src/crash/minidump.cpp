/*
 * Writes a minidump of another process from a crash reported for it, built in one Builder buffer
 * whose streams refer to each other by offset (RVA). build_minidump reads /proc/<pid>/maps and
 * stops every thread with ThreadStopper. While the threads are stopped it records each thread's
 * registers and stack, plus code around the crash address; the crashing thread's registers come
 * from the captured signal context, the rest through ptrace. After the threads are released it
 * adds modules with build ids, the memory list, the exception, system info and raw /proc files.
 * The header is written last, once the stream count is known.
 */
#include "crash/minidump.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "crash/private_files.hpp"

namespace morvat::crash {
namespace {

// Stream types and constants of the minidump format.
constexpr std::uint32_t md_signature = 0x504D444D;  // "MDMP"
constexpr std::uint32_t md_version = 0x0000A793;
constexpr std::uint32_t stream_thread_list = 3;
constexpr std::uint32_t stream_module_list = 4;
constexpr std::uint32_t stream_memory_list = 5;
constexpr std::uint32_t stream_exception = 6;
constexpr std::uint32_t stream_system_info = 7;
constexpr std::uint32_t stream_linux_cpu_info = 0x47670003;
constexpr std::uint32_t stream_linux_proc_status = 0x47670004;
constexpr std::uint32_t stream_linux_lsb_release = 0x47670005;
constexpr std::uint32_t stream_linux_cmd_line = 0x47670006;
constexpr std::uint32_t stream_linux_environ = 0x47670007;
constexpr std::uint32_t stream_linux_auxv = 0x47670008;
constexpr std::uint32_t stream_linux_maps = 0x47670009;

constexpr std::size_t context_size = 1232;  // AMD64 register context
constexpr std::size_t thread_entry_size = 48;
constexpr std::size_t module_entry_size = 108;  // entries are packed, not sizeof-aligned
constexpr std::uint32_t context_amd64_full = 0x0010000B;
constexpr std::uint32_t context_amd64_full_segments = 0x0010000F;
constexpr std::uint32_t cv_signature_elf = 0x4270454C;  // "BpEL"
constexpr std::uint64_t max_stack_copy = 32 * 1024;
constexpr std::uint64_t page_size = 4096;

struct Location {
    std::uint32_t size = 0;
    std::uint32_t rva = 0;
};

// The dump under construction; every allocation starts on an 8-byte boundary.
class Builder {
public:
    // Rounds the end up to a multiple of 8 and zero-fills: with 13 bytes used, allocate(10)
    // returns 16 and grows the buffer to 26. resize can move the buffer, so pointers from bytes()
    // must be taken after the last allocate they rely on.
    std::uint32_t allocate(std::size_t size) {
        std::size_t start = (m_bytes.size() + 7) & ~std::size_t{7};
        m_bytes.resize(start + size, 0);
        return static_cast<std::uint32_t>(start);
    }
    // A zero size still aligns and returns an offset, giving a location of size 0.
    Location append(const void* data, std::size_t size) {
        auto rva = allocate(size);
        if (size) std::memcpy(m_bytes.data() + rva, data, size);
        return {static_cast<std::uint32_t>(size), rva};
    }
    template <class T>
    void put(std::size_t offset, T value) {
        // No bounds check: the caller must already have allocated offset + sizeof(T) bytes. Values
        // go in host byte order, the little-endian order the format uses on AMD64.
        std::memcpy(m_bytes.data() + offset, &value, sizeof value);
    }
    void put_location(std::size_t offset, Location loc) {
        put<std::uint32_t>(offset, loc.size);
        put<std::uint32_t>(offset + 4, loc.rva);
    }
    // MDString: byte length, UTF-16LE text, a two-byte terminator.
    std::uint32_t append_string(const std::string& utf8) {
        std::u16string text = to_utf16(utf8);
        // The length field counts text bytes without the terminator: "ab" gets length 4, four text
        // bytes and two zero bytes, ten bytes allocated.
        auto rva = allocate(4 + text.size() * 2 + 2);
        put<std::uint32_t>(rva, static_cast<std::uint32_t>(text.size() * 2));
        for (std::size_t i = 0; i < text.size(); ++i) put<std::uint16_t>(rva + 4 + i * 2, text[i]);
        return rva;
    }
    std::vector<std::uint8_t>& bytes() { return m_bytes; }

private:
    // A byte that starts no well-formed character becomes U+FFFD on its own.
    static std::u16string to_utf16(const std::string& s) {
        std::u16string out;
        for (std::size_t i = 0; i < s.size();) {
            const std::string_view rest = std::string_view(s).substr(i);
            const std::size_t length = utf8::sequence_length(rest);
            char32_t cp = length == 0 ? 0xFFFD : utf8::decode(rest, length);
            const std::size_t len = length == 0 ? 1 : length;
            // Code points above the BMP become a surrogate pair: U+1F600 leaves 0xF600 after the
            // subtraction, giving high 0xD800+0x3D = 0xD83D and low 0xDC00+0x200 = 0xDE00.
            if (cp >= 0x10000) {
                cp -= 0x10000;
                out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
                out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
            } else {
                out.push_back(static_cast<char16_t>(cp));
            }
            i += len;
        }
        return out;
    }

    std::vector<std::uint8_t> m_bytes;
};

// The registers a context carries, whichever way they were read.
struct Registers {
    std::uint64_t rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp, r8, r9, r10, r11, r12, r13, r14, r15, rip;
    std::uint32_t eflags;
    std::uint16_t cs, ds, es, fs, gs, ss;
    std::uint8_t fxsave[512];
    bool has_fxsave;
};

// The signal context packs cs, gs and fs into one word and has no ds, es or ss, which stay zero
// from value-initialisation; the floating-point state is always present here.
Registers from_ucontext(const CrashContext& crash) {
    const auto& g = crash.context.uc_mcontext.gregs;
    Registers r{};
    r.rax = g[REG_RAX];
    r.rbx = g[REG_RBX];
    r.rcx = g[REG_RCX];
    r.rdx = g[REG_RDX];
    r.rsi = g[REG_RSI];
    r.rdi = g[REG_RDI];
    r.rbp = g[REG_RBP];
    r.rsp = g[REG_RSP];
    r.r8 = g[REG_R8];
    r.r9 = g[REG_R9];
    r.r10 = g[REG_R10];
    r.r11 = g[REG_R11];
    r.r12 = g[REG_R12];
    r.r13 = g[REG_R13];
    r.r14 = g[REG_R14];
    r.r15 = g[REG_R15];
    r.rip = g[REG_RIP];
    r.eflags = static_cast<std::uint32_t>(g[REG_EFL]);
    auto csgsfs = static_cast<std::uint64_t>(g[REG_CSGSFS]);
    r.cs = csgsfs & 0xffff;
    r.gs = (csgsfs >> 16) & 0xffff;
    r.fs = (csgsfs >> 32) & 0xffff;
    static_assert(sizeof(crash.float_state) == 512);
    std::memcpy(r.fxsave, &crash.float_state, 512);
    r.has_fxsave = true;
    return r;
}

// The thread must be ptrace-stopped; when only the floating-point read fails, the general
// registers are still returned with has_fxsave false.
std::optional<Registers> from_ptrace(pid_t tid) {
    user_regs_struct regs{};
    if (ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0) return std::nullopt;
    Registers r{};
    r.rax = regs.rax;
    r.rbx = regs.rbx;
    r.rcx = regs.rcx;
    r.rdx = regs.rdx;
    r.rsi = regs.rsi;
    r.rdi = regs.rdi;
    r.rbp = regs.rbp;
    r.rsp = regs.rsp;
    r.r8 = regs.r8;
    r.r9 = regs.r9;
    r.r10 = regs.r10;
    r.r11 = regs.r11;
    r.r12 = regs.r12;
    r.r13 = regs.r13;
    r.r14 = regs.r14;
    r.r15 = regs.r15;
    r.rip = regs.rip;
    r.eflags = static_cast<std::uint32_t>(regs.eflags);
    r.cs = regs.cs;
    r.ds = regs.ds;
    r.es = regs.es;
    r.fs = regs.fs;
    r.gs = regs.gs;
    r.ss = regs.ss;
    user_fpregs_struct fp{};
    static_assert(sizeof fp == 512);
    if (ptrace(PTRACE_GETFPREGS, tid, nullptr, &fp) == 0) {
        std::memcpy(r.fxsave, &fp, 512);
        r.has_fxsave = true;
    }
    return r;
}

Location append_context(Builder& b, const Registers& r, std::uint32_t flags) {
    // Offsets follow the AMD64 context layout: flags at 48, MXCSR at 52 (taken from byte 24 of the
    // FXSAVE area), segment selectors from 56, eflags at 68, general registers from 120 and the
    // FXSAVE area at 256; everything else stays zero from allocate.
    auto rva = b.allocate(context_size);
    b.put<std::uint32_t>(rva + 48, flags);
    std::uint32_t mxcsr = 0;
    if (r.has_fxsave) std::memcpy(&mxcsr, r.fxsave + 24, 4);
    b.put<std::uint32_t>(rva + 52, mxcsr);
    b.put<std::uint16_t>(rva + 56, r.cs);
    b.put<std::uint16_t>(rva + 58, r.ds);
    b.put<std::uint16_t>(rva + 60, r.es);
    b.put<std::uint16_t>(rva + 62, r.fs);
    b.put<std::uint16_t>(rva + 64, r.gs);
    b.put<std::uint16_t>(rva + 66, r.ss);
    b.put<std::uint32_t>(rva + 68, r.eflags);
    // This is the context's register order, not the field order of Registers: rax, rcx, rdx, rbx
    // here against rax, rbx, rcx, rdx there.
    const std::uint64_t gp[] = {r.rax, r.rcx, r.rdx, r.rbx, r.rsp, r.rbp, r.rsi, r.rdi, r.r8,
                                r.r9,  r.r10, r.r11, r.r12, r.r13, r.r14, r.r15, r.rip};
    for (std::size_t i = 0; i < std::size(gp); ++i) b.put<std::uint64_t>(rva + 120 + i * 8, gp[i]);
    if (r.has_fxsave) std::memcpy(b.bytes().data() + rva + 256, r.fxsave, 512);
    return {static_cast<std::uint32_t>(context_size), rva};
}

// Reads the other process's memory; short reads count as failures.
bool read_memory(pid_t pid, std::uint64_t address, void* out, std::size_t size) {
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    // Any partial result from process_vm_readv is dropped and the whole range read again below.
    if (process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size)) return true;
    // Word by word through ptrace when the fast path is refused.
    auto* bytes = static_cast<std::uint8_t*>(out);
    // PEEKDATA works only on a stopped tracee, so this path relies on ThreadStopper. Whole words
    // are read and the last is trimmed: for size 12 it reads at 0 and 8 and copies 4 bytes of the
    // second word.
    for (std::size_t done = 0; done < size; done += sizeof(long)) {
        // PEEKDATA returns the data itself, so -1 is a valid word and only errno can signal
        // failure.
        errno = 0;
        long word = ptrace(PTRACE_PEEKDATA, pid, reinterpret_cast<void*>(address + done), nullptr);
        if (errno != 0) return false;
        std::memcpy(bytes + done, &word, std::min(sizeof word, size - done));
    }
    return true;
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Mapping {
    std::uint64_t start = 0, end = 0, offset = 0;
    bool executable = false;
    std::string name;
};

std::vector<Mapping> parse_maps(const std::string& maps) {
    std::vector<Mapping> out;
    std::istringstream lines(maps);
    std::string line;
    while (std::getline(lines, line)) {
        Mapping m;
        char perms[8] = {};
        int name_at = 0;
        unsigned long long start = 0, end = 0, offset = 0;
        // Reads start-end, permissions and offset, skips device and inode, and %n records where
        // the path begins; lines with fewer than four fields are skipped. "7f00-7f10 r-xp 00000000
        // 08:01 1234 /usr/lib/x.so" gives an executable mapping named "/usr/lib/x.so".
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %*s %n", &start, &end, perms, &offset,
                        &name_at) < 4) {
            continue;
        }
        m.start = start;
        m.end = end;
        m.offset = offset;
        m.executable = perms[2] == 'x';
        // An anonymous mapping keeps an empty name, which find_modules skips.
        if (name_at > 0 && static_cast<std::size_t>(name_at) <= line.size())
            m.name = line.substr(name_at);
        out.push_back(std::move(m));
    }
    return out;
}

// The GNU build id of an ELF file, from its note segments. Reads only the headers and the
// notes: libraries such as the web engine are far too large to read whole during a crash.
std::string read_build_id(const std::string& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return {};
    auto read_at = [&](std::uint64_t offset, void* out, std::size_t size) {
        return ::pread(file.get(), out, size, static_cast<off_t>(offset)) ==
               static_cast<ssize_t>(size);
    };
    std::string id;
    Elf64_Ehdr eh;
    // Only 64-bit ELF files whose program header entry size matches Elf64_Phdr are searched;
    // anything else yields an empty id.
    if (read_at(0, &eh, sizeof eh) && std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
        eh.e_ident[EI_CLASS] == ELFCLASS64 && eh.e_phentsize == sizeof(Elf64_Phdr)) {
        for (unsigned i = 0; i < eh.e_phnum && id.empty(); ++i) {
            Elf64_Phdr ph;
            if (!read_at(eh.e_phoff + std::uint64_t{i} * sizeof ph, &ph, sizeof ph)) break;
            // Note segments over 1 MiB are skipped rather than read.
            if (ph.p_type != PT_NOTE || ph.p_filesz > (1u << 20)) continue;
            std::string notes(ph.p_filesz, '\0');
            if (!read_at(ph.p_offset, notes.data(), notes.size())) continue;
            std::uint64_t pos = 0;
            while (pos + sizeof(Elf64_Nhdr) <= notes.size()) {
                Elf64_Nhdr nh;
                std::memcpy(&nh, notes.data() + pos, sizeof nh);
                std::uint64_t name_at = pos + sizeof nh;
                // Name and descriptor are each padded to 4 bytes: with n_namesz 4 and n_descsz 20,
                // the name is at pos + 12, the descriptor at pos + 16 and the next note at pos +
                // 36.
                std::uint64_t desc_at =
                    name_at + ((std::uint64_t{nh.n_namesz} + 3) & ~std::uint64_t{3});
                std::uint64_t next =
                    desc_at + ((std::uint64_t{nh.n_descsz} + 3) & ~std::uint64_t{3});
                // A note running past the segment's end stops the scan of that segment.
                if (next > notes.size()) break;
                if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 &&
                    std::memcmp(notes.data() + name_at, "GNU", 4) == 0) {
                    // The id is the raw descriptor bytes, not hex text.
                    id = notes.substr(desc_at, nh.n_descsz);
                    break;
                }
                pos = next;
            }
        }
    }
    return id;
}

struct Module {
    std::uint64_t base = 0, end = 0;
    std::string path;
    bool has_code = false;
};

// One module per mapped file that holds code: from its mapping at offset 0 to the end of the
// last following mapping of the same file.
std::vector<Module> find_modules(const std::vector<Mapping>& maps) {
    std::vector<Module> modules;
    std::map<std::string, std::size_t> open;  // file -> its latest module
    for (const auto& m : maps) {
        // Only mappings named by an absolute path count, leaving out anonymous mappings and
        // pseudo-entries such as [stack].
        if (m.name.empty() || m.name.front() != '/') continue;
        auto it = open.find(m.name);
        // A mapping at file offset 0 starts a new module even for a file already seen, so a file
        // mapped twice gives two modules; later mappings extend the newest one.
        if (m.offset == 0 || it == open.end()) {
            open[m.name] = modules.size();
            modules.push_back({m.start, m.end, m.name, m.executable});
        } else {
            auto& module = modules[it->second];
            module.end = std::max(module.end, m.end);
            module.has_code = module.has_code || m.executable;
        }
    }
    // Drops modules with no executable mapping and those spanning less than one page.
    std::erase_if(modules,
                  [](const Module& m) { return !m.has_code || m.end - m.base < page_size; });
    return modules;
}

// Stops every thread of the process for the dump and lets them go again when destroyed.
class ThreadStopper {
public:
    explicit ThreadStopper(pid_t pid) {
        std::error_code ec;
        for (const auto& entry :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            pid_t tid =
                static_cast<pid_t>(std::strtol(entry.path().filename().c_str(), nullptr, 10));
            if (tid <= 0) continue;
            // SEIZE attaches without stopping and INTERRUPT then stops the thread; a thread that
            // cannot be stopped is detached and left out of the dump.
            if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) continue;
            if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) {
                ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
                continue;
            }
            int status = 0;
            // __WALL is needed to wait on threads that are not children; the stop status itself is
            // not inspected.
            while (waitpid(tid, &status, __WALL) < 0 && errno == EINTR) {
            }
            m_threads.push_back(tid);
        }
    }
    // Detaching resumes each thread; copying is deleted so no thread is detached twice.
    ~ThreadStopper() {
        for (pid_t tid : m_threads) ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    }
    ThreadStopper(const ThreadStopper&) = delete;
    ThreadStopper& operator=(const ThreadStopper&) = delete;
    const std::vector<pid_t>& threads() const { return m_threads; }

private:
    std::vector<pid_t> m_threads;
};

struct CpuFacts {
    std::string vendor;
    int family = 0, model = 0, stepping = 0, count = 0;
};

CpuFacts read_cpu_facts(const std::string& cpuinfo) {
    CpuFacts facts;
    std::istringstream lines(cpuinfo);
    std::string line;
    while (std::getline(lines, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // The key is trimmed of trailing spaces and tabs, and the value starts two bytes after the
        // colon: "cpu family\t: 6" gives key "cpu family" and value "6".
        std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
        std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
        if (key == "processor") facts.count += 1;
        // Counting goes on past the first processor, so count ends as the number of processor
        // lines.
        if (facts.count > 1) continue;  // the first processor describes them all
        if (key == "vendor_id") facts.vendor = value;
        if (key == "cpu family") facts.family = std::atoi(value.c_str());
        if (key == "model") facts.model = std::atoi(value.c_str());
        if (key == "stepping") facts.stepping = std::atoi(value.c_str());
    }
    return facts;
}

}  // namespace

Result<std::string> build_minidump(pid_t pid, const CrashContext& crash) {
    const std::string proc = "/proc/" + std::to_string(pid);
    auto maps_text = read_file(proc + "/maps");
    if (!maps_text) return make_error("cannot read the maps of process " + std::to_string(pid));
    auto maps = parse_maps(*maps_text);

    Builder b;
    // The directory has a fixed twelve slots; the code below calls add_stream exactly twelve
    // times, for five built streams and seven raw ones.
    constexpr std::uint32_t stream_count = 12;
    // Reserves the header at offset 0 so the directory starts at 32; the header is filled in at
    // the end.
    b.allocate(32);
    auto directory = b.allocate(stream_count * 12);
    std::uint32_t next_stream = 0;
    auto add_stream = [&](std::uint32_t type, Location loc) {
        std::size_t at = directory + next_stream * 12;
        // An empty location marks a stream that could not be gathered; its slot gets type 0 so
        // readers skip it.
        b.put<std::uint32_t>(at, loc.size == 0 && loc.rva == 0 ? 0 : type);
        b.put_location(at + 4, loc);
        ++next_stream;
    };

    struct MemoryRange {
        std::uint64_t start;
        Location loc;
    };
    std::vector<MemoryRange> memory;

    // The stack of a thread: from its stack pointer (page-aligned down) to at most 32 KiB or
    // the end of the mapping that holds it.
    auto copy_stack = [&](std::uint64_t rsp) -> MemoryRange {
        // rsp 0x7ffc0001a2f0 starts at 0x7ffc0001a000, and if its mapping ends at 0x7ffc0001c000,
        // 8 KiB are copied; the start is clamped to the mapping start, the end to 32 KiB.
        std::uint64_t start = rsp & ~(page_size - 1);
        auto holder = std::find_if(maps.begin(), maps.end(),
                                   [&](const Mapping& m) { return m.start <= rsp && rsp < m.end; });
        // On failure the range keeps rsp as its start with an empty location, so the thread entry
        // still gets rsp and no memory entry is added.
        if (holder == maps.end()) return {rsp, {}};
        start = std::max(start, holder->start);
        std::uint64_t end = std::min(holder->end, start + max_stack_copy);
        std::vector<std::uint8_t> bytes(end - start);
        if (!read_memory(pid, start, bytes.data(), bytes.size())) return {rsp, {}};
        return {start, b.append(bytes.data(), bytes.size())};
    };

    Location crash_context_loc;
    std::uint32_t thread_count = 0;
    Location thread_list;
    {
        ThreadStopper stopper(pid);
        // With no stopped thread neither registers nor the ptrace memory fallback are available,
        // so the dump fails.
        if (stopper.threads().empty()) return make_error("cannot stop the threads of the process");
        auto tids = stopper.threads();
        // The crashing thread first, as readers expect it near the top.
        std::stable_partition(tids.begin(), tids.end(), [&](pid_t t) { return t == crash.tid; });
        // If crash.tid was not among the stopped threads, crash_context_loc stays empty and the
        // exception stream points to no context.
        thread_count = static_cast<std::uint32_t>(tids.size());
        auto list_rva = b.allocate(4 + tids.size() * thread_entry_size);
        thread_list = {static_cast<std::uint32_t>(4 + tids.size() * thread_entry_size), list_rva};
        b.put<std::uint32_t>(list_rva, thread_count);
        for (std::size_t i = 0; i < tids.size(); ++i) {
            pid_t tid = tids[i];
            std::optional<Registers> regs;
            std::uint32_t flags = context_amd64_full_segments;
            // The crashing thread's registers are the ones captured at the signal, not its current
            // state under ptrace.
            if (tid == crash.tid) {
                regs = from_ucontext(crash);
                flags = context_amd64_full;
            } else {
                regs = from_ptrace(tid);
            }
            // A thread whose registers cannot be read still gets an all-zero context, so the count
            // written above stays true.
            if (!regs) regs = Registers{};
            auto context = append_context(b, *regs, flags);
            if (tid == crash.tid) crash_context_loc = context;
            auto stack = copy_stack(regs->rsp);
            if (stack.loc.size) memory.push_back(stack);
            // Thread entry: id at 0, stack start at 24, stack location at 32 and context location
            // at 40; other fields stay zero.
            std::size_t entry = list_rva + 4 + i * thread_entry_size;
            b.put<std::uint32_t>(entry, static_cast<std::uint32_t>(tid));
            b.put<std::uint64_t>(entry + 24, stack.start);
            b.put_location(entry + 32, stack.loc);
            b.put_location(entry + 40, context);
        }

        // Code around the crash address, so a reader can show the faulting instruction.
        auto rip = static_cast<std::uint64_t>(crash.context.uc_mcontext.gregs[REG_RIP]);
        std::uint8_t around[256];
        // 256 bytes from 128 before rip, or from 0 when rip is below 128. The read stays inside
        // the stopper block so the ptrace fallback can reach the stopped process, and a failed
        // read just omits the range.
        std::uint64_t start = rip >= 128 ? rip - 128 : 0;
        if (read_memory(pid, start, around, sizeof around)) {
            memory.push_back({start, b.append(around, sizeof around)});
        }
    }
    // The stopper is destroyed by now, so the threads run again during the module, file and system
    // reads below.
    add_stream(stream_thread_list, thread_list);

    // Modules.
    auto modules = find_modules(maps);
    // Module entries are 108 bytes: base at 0, size at 8, name RVA at 20 and CodeView record
    // location at 76.
    auto module_rva = b.allocate(4 + modules.size() * module_entry_size);
    b.put<std::uint32_t>(module_rva, static_cast<std::uint32_t>(modules.size()));
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const auto& m = modules[i];
        std::size_t entry = module_rva + 4 + i * module_entry_size;
        b.put<std::uint64_t>(entry, m.base);
        b.put<std::uint32_t>(entry + 8, static_cast<std::uint32_t>(m.end - m.base));
        b.put<std::uint32_t>(entry + 20, b.append_string(m.path));
        auto build_id = read_build_id(m.path);
        if (!build_id.empty()) {
            // The CodeView record is the 4-byte signature followed by the raw build id; without an
            // id the location stays empty.
            std::string cv(4, '\0');
            std::memcpy(cv.data(), &cv_signature_elf, 4);
            cv += build_id;
            b.put_location(entry + 76, b.append(cv.data(), cv.size()));
        }
    }
    add_stream(stream_module_list,
               {static_cast<std::uint32_t>(4 + modules.size() * module_entry_size), module_rva});

    // Memory list: the stacks and the code around the crash.
    auto memory_rva = b.allocate(4 + memory.size() * 16);
    b.put<std::uint32_t>(memory_rva, static_cast<std::uint32_t>(memory.size()));
    for (std::size_t i = 0; i < memory.size(); ++i) {
        b.put<std::uint64_t>(memory_rva + 4 + i * 16, memory[i].start);
        b.put_location(memory_rva + 4 + i * 16 + 8, memory[i].loc);
    }
    add_stream(stream_memory_list,
               {static_cast<std::uint32_t>(4 + memory.size() * 16), memory_rva});

    // Exception: the crashing thread, the signal, its code and address.
    auto exception_rva = b.allocate(168);
    b.put<std::uint32_t>(exception_rva, static_cast<std::uint32_t>(crash.tid));
    b.put<std::uint32_t>(exception_rva + 8, static_cast<std::uint32_t>(crash.siginfo.si_signo));
    b.put<std::uint32_t>(exception_rva + 12, static_cast<std::uint32_t>(crash.siginfo.si_code));
    b.put<std::uint64_t>(exception_rva + 24,
                         reinterpret_cast<std::uint64_t>(crash.siginfo.si_addr));
    b.put_location(exception_rva + 160, crash_context_loc);
    add_stream(stream_exception, {168, exception_rva});

    // System info.
    auto cpuinfo = read_file("/proc/cpuinfo");
    // If /proc/cpuinfo cannot be read, family, model, stepping and count are zero and the vendor
    // is empty.
    auto cpu = read_cpu_facts(cpuinfo.value_or(""));
    auto system_rva = b.allocate(56);
    b.put<std::uint16_t>(system_rva, 9);  // AMD64
    b.put<std::uint16_t>(system_rva + 2, static_cast<std::uint16_t>(cpu.family));
    // Model and stepping share one 16-bit field: model 158 and stepping 10 give 0x9E0A.
    b.put<std::uint16_t>(system_rva + 4,
                         static_cast<std::uint16_t>((cpu.model << 8) | cpu.stepping));
    // The processor count is a single byte, so it is capped at 255.
    b.put<std::uint8_t>(system_rva + 6, static_cast<std::uint8_t>(std::min(cpu.count, 255)));
    b.put<std::uint32_t>(system_rva + 20, 0x8201);  // Linux
    utsname uts{};
    std::string description;
    // If uname fails, the description is an empty string, which is still written.
    if (uname(&uts) == 0) {
        description =
            std::string(uts.sysname) + " " + uts.release + " " + uts.version + " " + uts.machine;
    }
    b.put<std::uint32_t>(system_rva + 24, b.append_string(description));
    std::string vendor = cpu.vendor;
    // The vendor takes exactly 12 bytes: shorter text is zero-padded and longer text cut.
    vendor.resize(12, '\0');
    std::memcpy(b.bytes().data() + system_rva + 32, vendor.data(), 12);
    add_stream(stream_system_info, {56, system_rva});

    // The Linux streams are raw file contents; one that cannot be read is left empty.
    auto raw = [&](std::uint32_t type, const std::optional<std::string>& content) {
        if (!content) {
            add_stream(type, {});
            return;
        }
        add_stream(type, b.append(content->data(), content->size()));
    };
    // cpuinfo and maps_text are the reads made earlier, so these streams match what the rest of
    // the dump used.
    raw(stream_linux_cpu_info, cpuinfo);
    raw(stream_linux_proc_status, read_file(proc + "/status"));
    raw(stream_linux_lsb_release, read_file("/etc/lsb-release"));
    raw(stream_linux_cmd_line, read_file(proc + "/cmdline"));
    raw(stream_linux_environ, read_file(proc + "/environ"));
    raw(stream_linux_auxv, read_file(proc + "/auxv"));
    raw(stream_linux_maps, maps_text);

    // Written last because next_stream is final only now; offset 12 gets the directory RVA (32)
    // and 20 the current time.
    b.put<std::uint32_t>(0, md_signature);
    b.put<std::uint32_t>(4, md_version);
    b.put<std::uint32_t>(8, next_stream);
    b.put<std::uint32_t>(12, directory);
    b.put<std::uint32_t>(20, static_cast<std::uint32_t>(std::time(nullptr)));

    return std::string(b.bytes().begin(), b.bytes().end());
}

}  // namespace morvat::crash
