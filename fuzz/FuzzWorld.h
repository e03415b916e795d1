// What the session fuzz targets share: a private temporary root for the run
// (so that anything written outside a side's download folder is seen), the
// debug log switched off, and the invariants every session must keep
// whatever it was fed.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "si/si_fixture.h"

namespace qfx::fuzz {

// Makes a fresh temporary folder the process's TMPDIR and drops the debug
// log; call once, from LLVMFuzzerInitialize.
void PrepareProcess();

// Every file below the temporary root except those in a download folder,
// the sides' stores and the sources they send: what a session must never
// create or touch.
std::set<std::string> FilesOutsideDownloads();

// The two sides of a fuzzed or captured transfer, before they start: small
// blocks (many stanzas from a small file), the sender's digest setting, and
// one block per scheduler round so that "mid-stream" is mid-stream.
void ConfigureSides(qfx::testing::Side& sender, qfx::testing::Side& receiver, bool digest);

// Status in range, position between 0 and the offered size.
void CheckSessions(const qfx::testing::Side& side);

}  // namespace qfx::fuzz
