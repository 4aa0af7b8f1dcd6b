#pragma once

namespace tolmark::testing {

// The core tests link with calloc and free wrapped: live_blocks() counts the
// blocks obtained from calloc (the allocator of the shared heap block) that
// are not yet freed.
long live_blocks();

}  // namespace tolmark::testing
