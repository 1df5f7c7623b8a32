#pragma once
// The memory a picture process may spend on decoded pictures: planes, frames and frame
// bitmaps of every picture it holds. Readers reserve before they allocate, so a file whose
// header asks for more than the process can afford is refused with a clear failure
// instead of taking the machine's memory. Copies share their pixels and reserve nothing.
// Every picture process of the user shares one budget: each records what it holds in a
// small locked ledger file, so pictures opened together split the budget instead of each
// taking it whole; a process that ends gives its share back.
#include <cstdint>
#include <string>

#include "platform/core/Exception.h"

// A picture that would take the process over its budget.
class EPictureTooLarge : public EOutOfResources {
public:
    using EOutOfResources::EOutOfResources;
};

// One process's budget in bytes: by default an eighth of the memory available when it is
// first asked for, between 64 MiB and the largest single plane (1 GiB).
std::uint64_t PictureBudget();
// Tests choose their own budget, for this process alone; 0 restores the shared default.
void SetPictureBudget(std::uint64_t bytes);
// What the user's picture processes may hold together: by default also an eighth of the
// memory available, but without the single plane's cap, so that many ordinary pictures
// opened at once all fit. Tests choose their own; 0 restores the default.
void SetSharedPictureBudget(std::uint64_t bytes);
// The folder of the shared ledger: by default $XDG_RUNTIME_DIR, else /tmp/glasswing-UID
// (made private to the user); GW_PICTURE_LEDGER_DIR or this (tests) chooses another.
// Empty restores the default. Without a usable folder the budget is the process's own.
void SetPictureLedgerFolder(const std::string& folder);
// The bytes this process has reserved at the moment.
std::uint64_t PictureBytesReserved();
// What the budget still allows, counting the other picture processes' reservations.
std::uint64_t PictureBytesLeft();

// Reserves bytes for a picture-sized allocation; EPictureTooLarge when the pictures held,
// here and in the user's other picture processes, and this one would exceed the budget. ReleasePictureBytes gives them back.
void ReservePictureBytes(std::uint64_t bytes);
void ReleasePictureBytes(std::uint64_t bytes) noexcept;
// Whether bytes more would still fit, without reserving them; EPictureTooLarge if not.
void CheckPictureBytes(std::uint64_t bytes);

// A reservation held for the life of the memory it stands for.
class TPictureReservation {
public:
    explicit TPictureReservation(std::uint64_t bytes) : bytes_(bytes) { ReservePictureBytes(bytes); }
    ~TPictureReservation() { ReleasePictureBytes(bytes_); }
    TPictureReservation(const TPictureReservation&) = delete;
    TPictureReservation& operator=(const TPictureReservation&) = delete;
    std::uint64_t Bytes() const { return bytes_; }

private:
    std::uint64_t bytes_;
};
