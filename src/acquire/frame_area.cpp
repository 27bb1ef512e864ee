/*
 * Maps the helper's sealed area read-only and hands each frame's newly placed bytes to a
 * PageAssembler. BeginFrame checks the seal and the size, keeps the present mapping when it is the
 * same file by device and inode and already reaches offset + size, and otherwise maps from 0 to
 * that end. Take then appends the bytes between the last count and the new one. The mapping
 * outlives EndFrame until Release or destruction.
 */
#include "acquire/frame_area.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavio::acquire {

bool FrameArea::BeginFrame(int fd, uint64_t offset, uint64_t size) {
    frame_ = false;
    struct stat st {};
    const int seals = ::fcntl(fd, F_GET_SEALS);
    // A sum that wraps past 64 bits is caught below by the check need >= offset.
    const uint64_t need = offset + size;
    // Without the seal the helper could shrink the file under the mapping,
    // and reading the lost pages would kill the program.
    const bool sound = seals >= 0 && (seals & F_SEAL_SHRINK) && ::fstat(fd, &st) == 0 && size > 0 && need >= offset &&
                       st.st_size >= 0 && uint64_t(st.st_size) >= need;
    if (sound && !(data_ && st.st_dev == device_ && st.st_ino == inode_ && mapped_ >= need)) {
        Release();
        void* map = ::mmap(nullptr, need, PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            data_ = static_cast<const uint8_t*>(map);
            mapped_ = need;
            device_ = st.st_dev;
            inode_ = st.st_ino;
        }
    }
    ::close(fd);
    if (!sound || !data_ || mapped_ < need) return false;
    frame_ = true;
    start_ = offset;
    size_ = size;
    taken_ = 0;
    return true;
}

bool FrameArea::Take(uint64_t placed, PageAssembler& assembler, bool* appended) {
    if (!frame_ || placed < taken_ || placed > size_) return false;
    *appended = assembler.Append(data_ + start_ + taken_, std::size_t(placed - taken_));
    taken_ = placed;
    return true;
}

void FrameArea::Release() {
    if (data_) ::munmap(const_cast<uint8_t*>(data_), mapped_);
    data_ = nullptr;
    mapped_ = 0;
    frame_ = false;
}

}  // namespace kavio::acquire
