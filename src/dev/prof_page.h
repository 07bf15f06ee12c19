#pragma once
// The MicroProfiler's saved page: a self-contained viewer whose script reads the recording
// inserted at the marker "/*DATA*/null" (left as null when nothing was inserted) and draws its
// lanes, chunks and frames. Texts from the recording reach the page only through the script's
// text drawing, never as markup.
namespace kiv {

extern const char* const PROF_PAGE;

}  // namespace kiv
