/*
 * Reads a file's ELF header and program headers with plain file reads and compares the ranges they
 * claim with the file's real size. The checks build on one another: the file's kind and size, the
 * header's identity, the bounds of the program header table, then the segments. The first check
 * that fails returns its reason, and Fd closes the descriptor on the way out.
 */
#include "services/plugins/elf_check.h"

#include <core/byte_reader.h>

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace plugins {
namespace {

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#else
constexpr uint16_t kMachine = EM_NONE;
#endif

// Reads exactly n bytes at offset; false on a short read or an error.
bool readAt(int fd, void* out, size_t n, uint64_t offset) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
        // pread may return fewer bytes than asked for, so the loop goes on from where it stopped;
        // 0 means the end of the file.
        const ssize_t got = pread(fd, p, n, static_cast<off_t>(offset));
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

std::string checkSharedObject(const std::string& path) {
    // O_NONBLOCK: a FIFO in a plugin folder must not block the opening.
    Fd file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) return std::string("cannot open: ") + std::strerror(errno);
    struct stat st {};
    if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return "not a regular file";
    const uint64_t size = static_cast<uint64_t>(st.st_size);

    Elf64_Ehdr eh{};
    if (size < sizeof eh || !readAt(file.fd, &eh, sizeof eh, 0)) return "shorter than an ELF header";
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return "not an ELF file";
    if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB)
        return "not a 64-bit little-endian ELF file";
    if (eh.e_type != ET_DYN) return "not a shared object";
    if (eh.e_machine != kMachine) return "built for another machine";
    // The table is read straight into an array of Elf64_Phdr, so the entry size must match.
    // PN_XNUM marks a count stored elsewhere, which is not followed here.
    if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0 || eh.e_phnum == PN_XNUM)
        return "malformed program header table";

    uint64_t tableBytes, tableEnd;
    // Offset and count come from the file, so the sums are checked: one that wrapped round would
    // look small and pass. 10 headers of 56 bytes at offset 64 end at 624.
    if (!core::checkedMul(eh.e_phnum, sizeof(Elf64_Phdr), tableBytes) ||
        !core::checkedAdd(eh.e_phoff, tableBytes, tableEnd) || tableEnd > size)
        return "program headers past the end of the file";
    std::vector<Elf64_Phdr> headers(eh.e_phnum);
    if (!readAt(file.fd, headers.data(), tableBytes, eh.e_phoff)) return "program headers unreadable";

    bool loads = false;
    for (const Elf64_Phdr& ph : headers) {
        if (ph.p_type != PT_LOAD && ph.p_type != PT_DYNAMIC) continue;
        uint64_t end;
        // A segment may end exactly at the file's end: offset 4096 with 4096 bytes fits a file of
        // 8192 but not one cut to 8000.
        if (!core::checkedAdd(ph.p_offset, ph.p_filesz, end) || end > size)
            return "file cut short (a segment ends past its end)";
        if (ph.p_type == PT_LOAD) {
            // Memory may exceed the file's bytes, as zero-filled data does, but not the reverse.
            if (ph.p_filesz > ph.p_memsz) return "malformed load segment";
            loads = true;
        }
    }
    if (!loads) return "no load segment";
    return {};
}

}  // namespace plugins
