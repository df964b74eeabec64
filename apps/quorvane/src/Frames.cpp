/*
 * Turns the command line's text for frames, regions and codecs into checked values, derives output
 * file names from them, and tells whether an EXR file on disk is whole. Frame text runs from
 * parseFrameRange through parseFrameList to parseOneSpan, which reads its numbers with parseInt;
 * parseFrameSpan enters at parseOneSpan for text without a comma and at parseFrameRange for a
 * list. The naming functions work on the last '#' run of the file name, so elementFile can go
 * first and frameFile can then number its result. Nothing is shared between calls, and refused
 * text ends in a UsageError that starts with the caller's `what`.
 */
#include "Frames.h"

#include "Errors.h"
#include "OutputNames.h"

#include <ImfInputFile.h>
#include <openexr.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>

namespace quorvane::cli {

namespace fs = std::filesystem;

namespace {

// OutOfRange is kept apart from NotANumber so that parseOneSpan can name the limits instead of
// repeating the syntax; parseRegion treats both alike.
enum class Parsed { Ok, NotANumber, OutOfRange };

// `value` counts only when the result is Ok: "12x" stores 12 and still returns NotANumber.
Parsed parseInt(std::string_view text, int& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return Parsed::NotANumber;
  // from_chars reads a leading '-' but not a '+', so the plus is dropped first.
  if (text.front() == '+') text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end is tested before the overflow: from_chars passes over all the digits of a number too
  // large, so "99999999999" comes out as OutOfRange but "99999999999x" as NotANumber.
  if (end != text.data() + text.size()) return Parsed::NotANumber;
  if (ec == std::errc::result_out_of_range) return Parsed::OutOfRange;
  // A lone "+" gets this far, since the empty rest ends where it starts; its invalid_argument
  // makes it NotANumber.
  return ec == std::errc() ? Parsed::Ok : Parsed::NotANumber;
}

/// The text as a message shows it: a control character as its escape ("\x0a"), so that the
/// message stays on one line.
std::string echoed(std::string_view text) {
  static const char* const hex = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    // Unsigned, because a plain char may be negative from 0x80 up and would then pass as a control
    // character; the bytes of UTF-8 text go out unchanged.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F)
      out.append("\\x").append(1, hex[b >> 4]).append(1, hex[b & 15]);
    else
      out += c;
  }
  return out;
}

/// The position and length of the last run of '#' in a file name; length 0 when there is none.
std::pair<std::size_t, std::size_t> paddingRun(const std::string& name) {
  const std::size_t last = name.rfind('#');
  if (last == std::string::npos) return {0, 0};
  // Walks back from the last '#' to the start of its run: "a##b####.exr" gives position 4 and
  // length 4, and the earlier run is left out.
  std::size_t first = last;
  while (first > 0 && name[first - 1] == '#') --first;
  return {first, last - first + 1};
}

}  // namespace

std::size_t FrameRange::count() const {
  // Needs a step of 1 or more and last not before first. The subtraction is done in 64 bits
  // because the span of two ints can exceed an int. 1..10:3 gives 9 / 3 + 1 = 4 frames: 1, 4, 7
  // and 10.
  return static_cast<std::size_t>((static_cast<long long>(last) - first) / step) + 1;
}

namespace {

/// Where a "FIRST-LAST" range splits: the first '-' after a digit, blanks between them allowed
/// (so that "-5-3" is -5 to 3 and "-5--1" is -5 to -1); npos for a single frame.
std::size_t dashOf(std::string_view text) {
  bool afterDigit = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '-' && afterDigit) return i;
    if (text[i] != ' ') afterDigit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
  }
  return std::string_view::npos;
}

FrameRange parseOneSpan(std::string_view text, const std::string& what) {
  const std::string usage = what +
                            ": expected FIRST..LAST[:STEP], FIRST-LAST or a list such as 1,3,5-10, got '" +
                            echoed(text) + "'";
  // Both failures throw, so the code after a call can rely on the number; NotANumber leaves the
  // switch for the general usage message.
  const auto number = [&](std::string_view part, int& value) {
    switch (parseInt(part, value)) {
      case Parsed::Ok:
        return;
      case Parsed::OutOfRange:
        throw UsageError(what + ": " + echoed(part) + " is out of range: frames run from " +
                         std::to_string(std::numeric_limits<int>::min()) + " to " +
                         std::to_string(std::numeric_limits<int>::max()));
      case Parsed::NotANumber:
        break;
    }
    throw UsageError(usage);
  };
  FrameRange range;
  std::size_t split = text.find("..");
  // The length of the separator, 2 for ".." and 1 for a dash, which is skipped to reach the second
  // number.
  std::size_t gap = 2;
  if (split == std::string_view::npos) {
    // A step after a dash range ("1-10:2") reads as after "..".
    split = dashOf(text.substr(0, text.find(':')));
    gap = 1;
  }
  if (split == std::string_view::npos) {
    // A step needs a range: "5:2" is refused here, and so is "5:1-3", whose dash comes after the
    // colon and was not searched for.
    if (text.find(':') != std::string_view::npos) throw UsageError(usage);
    number(text, range.first);
    range.last = range.first;
    return range;
  }
  // For "1-10:2" the split is 1 and the gap 1, so the rest is "10:2"; the step becomes 2 and the
  // rest shrinks to "10" before it is read as the last frame.
  std::string_view rest = text.substr(split + gap);
  const std::size_t colon = rest.find(':');
  if (colon != std::string_view::npos) {
    number(rest.substr(colon + 1), range.step);
    rest = rest.substr(0, colon);
  }
  number(text.substr(0, split), range.first);
  number(rest, range.last);
  // This and the next test must come before count(), which divides by the step.
  if (range.step < 1)
    throw UsageError(what + ": the step must be 1 or more, got " + std::to_string(range.step));
  // A reversed range would break the unsigned count: 2..1 would wrap round to 0 frames and pass
  // the limit below.
  if (range.last < range.first)
    throw UsageError(what + ": the range " + echoed(text) +
                     " is reversed: it holds no frame (the last frame comes before the first)");
  if (range.count() > kMaxFramesInRange)
    throw UsageError(what + ": the range " + echoed(text) + " holds more than a million frames");
  return range;
}

}  // namespace

FrameRange parseFrameSpan(const std::string& text, const std::string& what) {
  if (text.find(',') == std::string::npos) return parseOneSpan(text, what);
  // A list that is one range at one step ("1,3,5", "1-4,5-8") is that range.
  const std::vector<int> frames = parseFrameRange(text, what);
  // In 64 bits, since two frames can lie further apart than an int holds. The list has a first
  // element because every parsed item holds at least one frame.
  const long long step = frames.size() > 1 ? static_cast<long long>(frames[1]) - frames[0] : 1;
  // A falling list such as "5,3,1" has step -2 and is refused here; its order is not rearranged.
  bool oneRange = step >= 1 && step <= std::numeric_limits<int>::max();
  // Compares each gap with the first: "1,3,6" has step 2, then a gap of 3, and fails.
  for (std::size_t i = 1; oneRange && i < frames.size(); ++i)
    oneRange = static_cast<long long>(frames[i]) - frames[i - 1] == step;
  if (!oneRange)
    throw UsageError(what + ": the frames '" + echoed(text) +
                     "' are not one range at one step; expected FIRST..LAST[:STEP] here");
  return {frames.front(), frames.back(), static_cast<int>(step)};
}

std::vector<FrameRange> parseFrameList(const std::string& text, const std::string& what) {
  std::vector<FrameRange> list;
  std::size_t total = 0;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = text.find(',', from);
    // After a trailing comma `from` equals the text's length, where substr still yields an empty
    // view; "1," is thus caught below as an empty item.
    const std::string_view item =
        std::string_view(text).substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    // An empty text is no list at all; an empty item of a list is named as such.
    const bool inList = comma != std::string::npos || from > 0;
    if (inList && item.find_first_not_of(' ') == std::string_view::npos)
      throw UsageError(what + ": an empty item in the frame list '" + echoed(text) + "'");
    list.push_back(parseOneSpan(item, what));
    // Added up and tested item by item, so that the limit holds before any frame is expanded into
    // memory.
    total += list.back().count();
    if (total > kMaxFramesInRange)
      throw UsageError(what + ": the frames " + echoed(text) + " are more than a million");
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  // Two items that hold one frame would write its file twice.
  std::vector<int> frames;
  frames.reserve(total);
  // The counter is 64 bits wide because the step after the last frame may go past the largest int.
  for (const FrameRange& r : list)
    for (long long f = r.first; f <= r.last; f += r.step) frames.push_back(static_cast<int>(f));
  // Only this copy is sorted, to bring equal frames together; the returned list keeps the order
  // given. "5,1-5" leaves two neighbouring 5s and is refused.
  std::sort(frames.begin(), frames.end());
  const auto twice = std::adjacent_find(frames.begin(), frames.end());
  if (twice != frames.end())
    throw UsageError(what + ": frame " + std::to_string(*twice) + " is listed twice in '" + echoed(text) +
                     "'");
  return list;
}

std::vector<int> parseFrameRange(const std::string& text, const std::string& what) {
  const std::vector<FrameRange> list = parseFrameList(text, what);
  std::vector<int> frames;
  // The ranges are already checked and free of duplicates; the wide counter is needed here for the
  // same reason as in parseFrameList.
  for (const FrameRange& range : list)
    for (long long f = range.first; f <= range.last; f += range.step) frames.push_back(static_cast<int>(f));
  return frames;
}

void requireExrName(const std::string& name, const std::string& what) {
  const std::string file = fs::path(name).filename().string();
  // Longer than 4, so a bare ".exr" is refused too: something must stand before the ending.
  std::string ending = file.size() > 4 ? file.substr(file.size() - 4) : std::string();
  std::transform(ending.begin(), ending.end(), ending.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (ending != ".exr")
    throw UsageError(what + ": " + quotedName(name) +
                     " does not end in .exr; what is written is an OpenEXR file, so name it one");
}

std::string frameDigits(int frame, std::size_t width) {
  // In 64 bits, so that the smallest frame has a magnitude too.
  const long long value = frame;
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return value < 0 ? "-" + digits : digits;
}

bool hasFramePadding(const fs::path& file) {
  // Looks at the last path component alone, as expandFramePadding does; a '#' in a folder's name
  // is not padding.
  return file.filename().string().find('#') != std::string::npos;
}

fs::path expandFramePadding(const fs::path& file, int frame) {
  std::string name = file.filename().string();
  const auto [at, length] = paddingRun(name);
  // Without padding each frame would get this same name; frameFile adds a number in that case.
  if (length == 0) return file;
  name.replace(at, length, frameDigits(frame, length));
  return file.parent_path() / name;
}

fs::path frameFile(const fs::path& file, int frame) {
  if (hasFramePadding(file)) return expandFramePadding(file, frame);
  // The four digits are a minimum: frame 12345 of "uvw.exr" is "uvw12345.exr", and frame -7 is
  // "uvw-0007.exr".
  return file.parent_path() / (file.stem().string() + frameDigits(frame, 4) + file.extension().string());
}

namespace {

// Stands in for the core library's default handler, which prints to stderr; a broken file is an
// expected answer here, read from the result codes.
void quietExr(exr_const_context_t, exr_result_t, const char*) {}

/// Whether every chunk of every part lies whole inside the file's `size` bytes, as OpenEXR's core
/// library finds each chunk through the chunk table and reads its leader. Scan-line parts only.
bool everyChunkInside(const fs::path& file, std::uint64_t size) {
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  init.error_handler_fn = quietExr;
  exr_context_t context = nullptr;
  if (exr_start_read(&context, file.c_str(), &init) != EXR_ERR_SUCCESS) {
    exr_finish(&context);
    return false;
  }
  const auto inside = [size](std::uint64_t offset, std::uint64_t bytes) {
    // Written without offset + bytes, which could wrap for a corrupt table; testing bytes first
    // keeps the subtraction from wrapping. With size 100, 10 bytes at 90 fit and at 91 do not.
    return bytes <= size && offset <= size - bytes;
  };
  int parts = 0;
  // Once `whole` turns false both loops stop, and control still reaches exr_finish, which releases
  // the context.
  bool whole = exr_get_count(context, &parts) == EXR_ERR_SUCCESS && parts > 0;
  for (int p = 0; whole && p < parts; ++p) {
    exr_storage_t storage{};
    exr_attr_box2i_t window{};
    int32_t lines = 0;
    // Tiled and deep parts fail on the storage test. A line count above 0 is required because the
    // loop below advances by it.
    whole = exr_get_storage(context, p, &storage) == EXR_ERR_SUCCESS && storage == EXR_STORAGE_SCANLINE &&
            exr_get_data_window(context, p, &window) == EXR_ERR_SUCCESS &&
            exr_get_scanlines_per_chunk(context, p, &lines) == EXR_ERR_SUCCESS && lines > 0;
    // Visits one row per chunk, from the data window's own top, which need not be 0: rows 0 to 99
    // at 16 lines a chunk are read at 0, 16 and so on to 96. The 64-bit row can step past the
    // largest int.
    for (long long y = window.min.y; whole && y <= window.max.y; y += lines) {
      exr_chunk_info_t chunk{};
      whole = exr_read_scanline_chunk_info(context, p, static_cast<int>(y), &chunk) == EXR_ERR_SUCCESS &&
              inside(chunk.data_offset, chunk.packed_size);
    }
  }
  exr_finish(&context);
  return whole;
}

}  // namespace

bool isFinishedFrame(const fs::path& file) {
  // With an error code, a missing or unreadable file gives false instead of an exception.
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec || size == 0) return false;
  try {
    // Opening reads the header and throws on a file that is not OpenEXR; the block closes this
    // reader before everyChunkInside opens the file again.
    Imf::InputFile in(file.c_str());
    if (!in.isComplete()) return false;
  } catch (const std::exception&) {
    return false;
  }
  // isComplete() looks at the chunk table only; a file cut after its table still passes it.
  return everyChunkInside(file, size);
}

fs::path elementFile(const fs::path& output, const std::string& elementName) {
  std::string safe;
  for (const char c : elementName) {
    if (c == ' ') continue;
    // A '/' becomes '_' as well, so an element name cannot lead into another folder: "Z/Depth"
    // gives "Z_Depth".
    const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    safe.push_back(plain ? c : '_');
  }
  std::string name = output.filename().string();
  const auto [at, length] = paddingRun(name);
  if (length > 0) {
    // Before the frame number and its separator: "passes.####.exr" -> "passes_X.####.exr".
    std::size_t cut = at;
    // Steps back over one separator at most. "passes####.exr" has none and becomes
    // "passes_X####.exr"; the test for 0 covers a name that starts with its padding.
    if (cut > 0 && (name[cut - 1] == '.' || name[cut - 1] == '_')) --cut;
    name.insert(cut, "_" + safe);
  } else {
    // "uvw.exr" becomes "uvw_X.exr", which frameFile can then number as "uvw_X0007.exr".
    const std::string ext = output.extension().string();
    name = output.stem().string() + "_" + safe + ext;
  }
  return output.parent_path() / name;
}

mentalray::PixelRegion parseRegion(const std::string& text, const std::string& what) {
  int v[4] = {0, 0, 0, 0};
  std::size_t from = 0;
  for (int i = 0; i < 4; ++i) {
    // The first three numbers must end at a comma; the fourth takes all that is left, so in
    // "0,0,4,4,5" it is "4,5" and does not parse.
    const std::size_t comma = i < 3 ? text.find(',', from) : text.size();
    if (comma == std::string::npos ||
        parseInt(std::string_view(text).substr(from, comma - from), v[i]) != Parsed::Ok)
      throw UsageError(what + ": expected x0,y0,x1,y1 (whole pixels), got '" + text + "'");
    from = comma + 1;
  }
  if (v[0] < 0 || v[1] < 0)
    throw UsageError(what + ": the region " + text + " starts outside the image (negative corner)");
  // The far corner is exclusive: 0,0,1,1 is one pixel. The image size is not known here, so no
  // upper limit is tested.
  if (v[2] <= v[0] || v[3] <= v[1])
    throw UsageError(what + ": the region " + text + " is empty (x1 must exceed x0 and y1 exceed y0)");
  return {v[0], v[1], v[2], v[3]};
}

mentalray::ExrCompression parseCompression(const std::string& text, const std::string& what) {
  std::string c = text;
  std::transform(c.begin(), c.end(), c.begin(), [](unsigned char ch) { return std::tolower(ch); });
  if (c == "zip") return mentalray::ExrCompression::Zip;
  if (c == "zips") return mentalray::ExrCompression::Zips;
  if (c == "piz") return mentalray::ExrCompression::Piz;
  if (c == "rle") return mentalray::ExrCompression::Rle;
  if (c == "none") return mentalray::ExrCompression::None;
  // Known but lossy codecs get their own message, so that a user does not take the name for a
  // typing error.
  if (c == "dwaa" || c == "dwab" || c == "b44" || c == "b44a" || c == "pxr24")
    throw UsageError(what + ": " + text +
                     " is a lossy codec: it would change the stored positions, normals and velocities, which "
                     "are data, not pictures; use zip, zips, piz, rle or none");
  throw UsageError(what + ": unknown codec '" + text + "' (zip, zips, piz, rle or none)");
}

// Gives the lower-case spelling that parseCompression accepts, so a name can be parsed back to the
// same value.
const char* compressionName(mentalray::ExrCompression c) {
  switch (c) {
    case mentalray::ExrCompression::None:
      return "none";
    case mentalray::ExrCompression::Rle:
      return "rle";
    case mentalray::ExrCompression::Zips:
      return "zips";
    case mentalray::ExrCompression::Zip:
      return "zip";
    case mentalray::ExrCompression::Piz:
      return "piz";
  }
  return "zip";
}

}  // namespace quorvane::cli
