// The texts of property values: what the developer tools show, what an editor starts with, and
// how an edited text turns back into a value of the property's type.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

#include "dev/dev_type.h"
#include "dev/things.h"
#include "platform/json_in.h"

namespace kiv {

using json = nlohmann::json;

namespace {

// Multiplying by this turns radians into degrees, and dividing by it turns degrees into radians.
constexpr double DEG = 180.0 / M_PI;

// Integers keep their exact digits through dump instead of passing through a double. A non-number
// is shown as JSON, so an odd element in a tagged array still gives a text.
std::string num(const json& v) {
  if (v.is_number_integer()) return v.dump();
  if (v.is_number()) return DevType::num(v.get<double>());
  return v.dump();
}

// A non-number gives the fallback, because get<double> would throw on a string or an array.
double d(const json& v, double fallback = 0) { return v.is_number() ? v.get<double>() : fallback; }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Takes channels from 0 to 1. Non-finite ones become 0 first, since clamp lets NaN through and
// lround has no defined result for it. A channel of 0.5 gives 127.5, rounded to 128, written "80".
std::string hex(double r, double g, double b) {
  auto byte = [](double c) {
    return int(std::lround(std::clamp(std::isfinite(c) ? c : 0.0, 0.0, 1.0) * 255));
  };
  char text[8];
  std::snprintf(text, sizeof text, "%02x%02x%02x", byte(r), byte(g), byte(b));
  return text;
}

// True for an array whose first element is exactly this tag. The emptiness test has to come before
// v[0], as reading past the end of a const json array is undefined.
bool tagged(const json& v, std::string_view tag) {
  return v.is_array() && !v.empty() && v[0].is_string() && v[0].get_ref<const std::string&>() == tag;
}

struct M3 {
  double m[3][3];
};

// Rows made orthonormal, the third the cross product of the first two.
M3 orthonormal(M3 a) {
  auto norm = [](double* r) {
    const double l = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    // A row of almost no length stays as it is, which avoids a division by zero.
    if (l > 1e-12)
      for (int i = 0; i < 3; ++i) r[i] /= l;
  };
  norm(a.m[0]);
  // Takes out of the second row its part along the first. The first row therefore keeps its
  // direction and the second gives way.
  const double k = a.m[1][0] * a.m[0][0] + a.m[1][1] * a.m[0][1] + a.m[1][2] * a.m[0][2];
  for (int i = 0; i < 3; ++i) a.m[1][i] -= k * a.m[0][i];
  norm(a.m[1]);
  // The third row that came in is discarded. Building it as a cross product makes independent
  // first rows into a proper rotation, even when the input was mirrored.
  a.m[2][0] = a.m[0][1] * a.m[1][2] - a.m[0][2] * a.m[1][1];
  a.m[2][1] = a.m[0][2] * a.m[1][0] - a.m[0][0] * a.m[1][2];
  a.m[2][2] = a.m[0][0] * a.m[1][1] - a.m[0][1] * a.m[1][0];
  return a;
}

// Angles in degrees about X, Y and Z of a matrix composed as Ry · Rx · Rz.
std::array<double, 3> angles(const json& cf) {
  // Elements 4 to 12 hold the rotation row by row, after the tag and three position numbers.
  // Callers check is_cf first, because the indexing here is unchecked. A non-number falls back to
  // its identity entry.
  M3 a{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) a.m[r][c] = d(cf[std::size_t(4 + r * 3 + c)], r == c ? 1 : 0);
  a = orthonormal(a);
  // In the composed matrix this entry is -sin x. Rounding can push it slightly past 1, where asin
  // would give NaN, hence the clamp.
  const double s = std::clamp(-a.m[1][2], -1.0, 1.0);
  const double x = std::asin(s);
  double y, z;
  if (std::abs(s) < 0.9999999) {
    // Both arguments carry the same factor cos x, which is positive here and cancels out, leaving
    // sin y over cos y. The next line does the same for z.
    y = std::atan2(a.m[0][2], a.m[2][2]);
    z = std::atan2(a.m[1][0], a.m[1][1]);
  } else {  // looking straight up or down: the turn about Z folds into the one about Y
    // With cos x near 0 the usual pairs both vanish. With z taken as 0, the first column still
    // holds cos y at the top and -sin y at the bottom.
    y = std::atan2(-a.m[2][0], a.m[0][0]);
    z = 0;
  }
  return {x * DEG, y * DEG, z * DEG};
}

// The matrix Ry · Rx · Rz of angles in degrees, row by row.
std::array<double, 9> matrix(double ax, double ay, double az) {
  // The inverse of angles for x between -90 and 90. Outside that range the same rotation reads
  // back with other numbers: 100, 0, 0 comes back as 80 about X with half turns about Y and Z.
  const double ca = std::cos(ax / DEG), sa = std::sin(ax / DEG);
  const double cb = std::cos(ay / DEG), sb = std::sin(ay / DEG);
  const double cc = std::cos(az / DEG), sc = std::sin(az / DEG);
  return {cb * cc + sb * sa * sc,
          -cb * sc + sb * sa * cc,
          sb * ca,  //
          ca * sc,
          ca * cc,
          -sa,  //
          -sb * cc + cb * sa * sc,
          sb * sc + cb * sa * cc,
          cb * ca};
}

// Thirteen elements are the tag, three position numbers and nine rotation numbers. A shorter "cf"
// has no complete rotation to read.
bool is_cf(const json& v) { return tagged(v, "cf") && v.size() >= 13; }

std::string trim(std::string_view t) {
  std::size_t a = 0, b = t.size();
  while (a < b && std::isspace(static_cast<unsigned char>(t[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(t[b - 1]))) --b;
  return std::string(t.substr(a, b - a));
}

std::string lower(std::string_view t) {
  std::string out(t);
  // The cast matters because tolower is undefined for a negative char, which bytes above 127 can
  // be.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An optional sign, digits with at most one point, an optional exponent.
bool decimal(std::string_view t) {
  // Stricter than strtod, which would also take "inf", "nan" and "0x10". Here "1." and ".5" pass,
  // while "." and "1e" do not.
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  bool digits = false, point = false;
  for (; i < t.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(t[i])))
      digits = true;
    else if (t[i] == '.' && !point)
      point = true;
    else
      break;
  }
  if (!digits) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    bool exp = false;
    for (; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i) exp = true;
    if (!exp) return false;
  }
  return i == t.size();
}

// The numbers of an edited text. `overflow` is set when a piece is a decimal number too large to
// hold: such a text is refused rather than sent as an infinity.
std::vector<double> numbers(std::string_view text, bool& overflow) {
  std::string t(text);
  // Commas count as spaces, so "1, 2,3" gives three numbers. Pieces that are not decimal are
  // skipped without an error, so callers judge the text by how many numbers come back.
  std::replace(t.begin(), t.end(), ',', ' ');
  std::vector<double> out;
  std::size_t from = 0;
  while (from < t.size()) {
    std::size_t to = t.find_first_of(" \t\n\r", from);
    if (to == std::string::npos) to = t.size();
    const std::string piece = t.substr(from, to - from);
    if (decimal(piece)) {
      const double v = std::strtod(piece.c_str(), nullptr);
      if (std::isfinite(v))
        out.push_back(v);
      else
        overflow = true;
    }
    // After the last piece this steps past the end and stops the loop. Two separators in a row
    // give an empty piece, which decimal rejects.
    from = to + 1;
  }
  return out;
}

// Looks through nested arrays and objects. JSON has no infinity or NaN, and the library would
// write such a number as null.
bool finite_all(const json& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_array() || v.is_object()) {
    for (const json& e : v)
      if (!finite_all(e)) return false;
  }
  return true;
}

}  // namespace

std::string Things::show(const json& v) const {
  if (v.is_null()) return "nil";
  if (v.is_number_float()) return DevType::num(v.get<double>());
  if (v.is_string()) {
    std::string out;
    // Line breaks become a visible backslash and n, so the value stays on one line.
    for (char c : v.get_ref<const std::string&>()) {
      if (c == '\n')
        out += "\\n";
      else
        out += c;
    }
    return out;
  }
  // Whatever is left without a tag string at its head, such as integers, objects and plain arrays,
  // is shown as JSON. Below this point v[0] is known to be a string.
  if (!v.is_array() || v.empty() || !v[0].is_string())
    return v.is_boolean() ? (v.get<bool>() ? "true" : "false") : v.dump();
  const std::string& tag = v[0].get_ref<const std::string&>();
  std::vector<std::string> parts;
  if (tag == "v3" || tag == "v2" || tag == "nr" || tag == "ud" || tag == "ud2" || tag == "pp" ||
      tag == "bc") {
    for (std::size_t i = 1; i < v.size(); ++i) parts.push_back(num(v[i]));
    return join(parts, ", ");
  }
  if (tag == "c3" && v.size() >= 4) {
    // Channels are stored from 0 to 1 and shown from 0 to 255: 1, 0.5, 0 becomes "255, 128, 0
    // #ff8000". Write cuts at the two spaces before the #, so they must stay.
    auto ch = [&](std::size_t i) { return std::lround(std::clamp(d(v[i]), 0.0, 1.0) * 255); };
    char text[64];
    std::snprintf(text, sizeof text, "%ld, %ld, %ld  #", ch(1), ch(2), ch(3));
    return text + hex(d(v[1]), d(v[2]), d(v[3]));
  }
  if (tag == "en" && v.size() >= 3) return v[2].is_string() ? v[2].get<std::string>() : v[2].dump();
  if (tag == "ref" && v.size() >= 2) {
    // A name carried in the value wins over the live title, and "?" stands in when there is
    // neither.
    const Id id = json_in::integer(v[1]).value_or(0);
    std::string name = v.size() >= 3 && v[2].is_string() ? v[2].get<std::string>()
                       : exists(id)                      ? title(id)
                                                         : "?";
    return name + "  (" + std::to_string(id) + ")";
  }
  if (tag == "cf" && v.size() >= 4) {
    std::string out = num(v[1]) + ", " + num(v[2]) + ", " + num(v[3]);
    if (is_cf(v)) {
      const auto a = angles(v);
      // A rotation of at most a thousandth of a degree is rounding noise and is left out, so an
      // unturned frame shows its position alone.
      if (std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) > 0.001)
        out += "  turned " + DevType::num(a[0]) + ", " + DevType::num(a[1]) + ", " + DevType::num(a[2]);
    }
    return out;
  }
  if (tag == "ns" || tag == "cs") {
    // Malformed points are skipped one by one. A "cs" point needs four elements: [0, 1, 0, 0] is
    // shown as "0:#ff0000".
    for (std::size_t i = 1; i < v.size(); ++i) {
      const json& k = v[i];
      if (!k.is_array() || k.size() < 2) continue;
      if (tag == "ns")
        parts.push_back(num(k[0]) + ":" + num(k[1]));
      else if (k.size() >= 4)
        parts.push_back(num(k[0]) + ":#" + hex(d(k[1]), d(k[2]), d(k[3])));
    }
    return join(parts, "  ");
  }
  // Unknown tags, and known ones with too few elements, end here as JSON.
  return v.dump();
}

std::string Things::write(const json& v) const {
  if (v.is_null()) return "";
  if (tagged(v, "c3")) {
    const std::string s = show(v);
    // Keeps only the three numbers in front of the hex form, which read takes as a Color3. If
    // there is no double space, find gives npos and the whole text is kept.
    return s.substr(0, s.find("  "));
  }
  // Six numbers, position then degrees, the form that read passes to matrix. A frame without a
  // full rotation goes on to show and gives its position only.
  if (is_cf(v)) {
    const auto a = angles(v);
    return num(v[1]) + ", " + num(v[2]) + ", " + num(v[3]) + ", " + DevType::num(a[0]) + ", " +
           DevType::num(a[1]) + ", " + DevType::num(a[2]);
  }
  // Just the id, without the name that show adds, because read hands the whole text to resolve.
  if (tagged(v, "ref") && v.size() >= 2) return std::to_string(json_in::integer(v[1]).value_or(0));
  return show(v);
}

std::variant<json, std::string> Things::read(std::string_view type_in, std::string_view text_in,
                                             const json& old) const {
  std::string type(type_in);
  // One trailing "!" is dropped so that the type comparisons below match with or without it.
  if (!type.empty() && type.back() == '!') type.pop_back();
  const std::string text = trim(text_in);
  bool overflow = false;
  // Parsed once for every type. Overflow is checked only by the branches that need numbers, so a
  // huge number inside a string does no harm.
  const std::vector<double> n = numbers(text, overflow);
  using Out = std::variant<json, std::string>;
  // The library's json converts to and from std::string implicitly, so the variant's slot is named
  // by index: 0 for a value, 1 for an error text.
  auto wrap = [](const json& v) { return Out(std::in_place_index<0>, v); };
  auto error = [](std::string e) { return Out(std::in_place_index<1>, std::move(e)); };

  if (type.rfind("Enum.", 0) == 0) {
    const std::string name = type.substr(5);
    const std::vector<std::string> items = enum_items(name);
    const std::string want = lower(text);
    // An exact match, ignoring case, goes before prefixes. With items Wood and WoodPlanks, "wood"
    // picks Wood although it begins both, and "woodp" picks WoodPlanks.
    for (const std::string& item : items)
      if (lower(item) == want) return wrap(json::array({"en", name, item}));
    std::vector<std::string> begin;
    for (const std::string& item : items)
      if (!want.empty() && lower(item).rfind(want, 0) == 0) begin.push_back(item);
    if (begin.size() == 1) return wrap(json::array({"en", name, begin[0]}));
    // Lists the items the text could begin, or all of them when it begins none.
    return error(type + ": " + join(begin.empty() ? items : begin, ", "));
  }
  struct Vec {
    const char* type;
    const char* tag;
    std::size_t count;
  };
  // Types are compared whole, so "UDim" does not catch "UDim2" and the order of rows does not
  // matter. The count is the exact number of values the text must hold.
  static constexpr Vec VECS[] = {{"Vector3", "v3", 3}, {"Vector2", "v2", 2},     {"UDim2", "ud2", 4},
                                 {"UDim", "ud", 2},    {"NumberRange", "nr", 2}, {"BrickColor", "bc", 1}};
  for (const Vec& vec : VECS) {
    if (type != vec.type) continue;
    if (n.size() != vec.count || overflow)
      return error(type + " needs " + std::to_string(vec.count) + " numbers");
    json out = json::array({vec.tag});
    for (double x : n) out.push_back(x);
    return wrap(out);
  }
  if (type == "Bool") {
    const std::string t = lower(text);
    if (t == "true" || t == "1" || t == "on" || t == "yes") return wrap(true);
    if (t == "false" || t == "0" || t == "off" || t == "no") return wrap(false);
    return error("true or false");
  }
  if (type == "Float32" || type == "Float64" || type == "Int32" || type == "Int64") {
    if (n.size() != 1 || overflow) return error("one number");
    const double x = n[0];
    // A number the property cannot hold is refused, not cut or sent to wrap on the other side.
    const double most = type == "Float32" ? double(std::numeric_limits<float>::max())
                        : type == "Int32" ? 2147483647.0
                        : type == "Int64" ? 9223372036854775807.0
                                          : std::numeric_limits<double>::max();
    const double least = type == "Int32" ? -2147483648.0 : -most;
    // The Int64 limit has no exact double and rounds up to 2^63, which the first test would admit
    // although an int64 cannot hold it. The second test refuses it. The lower limit, -2^63, is
    // exact.
    if (!(x >= least && x <= most) || (type == "Int64" && x >= 9223372036854775807.0))
      return error("one number");
    // The cast relies on the range test above, since converting a double outside int64's range is
    // undefined.
    if ((type == "Int32" || type == "Int64") && x == std::floor(x)) return wrap(std::int64_t(x));
    return wrap(x);
  }
  if (type == "Color3") {
    static constexpr const char* ERR = "three numbers from 0 to 255, or #rrggbb";
    if (!text.empty() && text[0] == '#') {
      std::string h = text.substr(1);
      // Checking every digit first keeps stoi below from throwing.
      if (!std::all_of(h.begin(), h.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return error(ERR);
      // Short forms double each digit, so "#f80" becomes ff8800. A fourth digit, or the last two
      // of eight, is dropped.
      if (h.size() == 3 || h.size() == 4)
        h = {h[0], h[0], h[1], h[1], h[2], h[2]};
      else if (h.size() == 6 || h.size() == 8)
        h.resize(6);
      else
        return error(ERR);
      json out = json::array({"c3"});
      for (int i = 0; i < 3; ++i)
        out.push_back(std::stoi(h.substr(std::size_t(i) * 2, 2), nullptr, 16) / 255.0);
      return wrap(out);
    }
    if (n.size() != 3 || overflow) return error(ERR);
    json out = json::array({"c3"});
    for (double x : n) {
      if (!(x >= 0 && x <= 255)) return error(ERR);
      out.push_back(x / 255);
    }
    return wrap(out);
  }
  if (type == "CFrame") {
    static constexpr const char* ERR = "position, or position and three angles, or 12 numbers";
    if (overflow) return error(ERR);
    json out = json::array({"cf"});
    // Twelve numbers are the position and the matrix rows, taken as typed without making them
    // orthonormal.
    if (n.size() == 12) {
      for (double x : n) out.push_back(x);
      return wrap(out);
    }
    // A bare position keeps the old value's rotation, so it is accepted only when the old value is
    // a full frame.
    if (n.size() == 3 && is_cf(old)) {
      for (double x : n) out.push_back(x);
      for (std::size_t i = 4; i < 13; ++i) out.push_back(old[i]);
      return wrap(out);
    }
    // "0, 5, 0, 0, 90, 0" gives position 0, 5, 0 and, up to rounding, the rows 0 0 1, 0 1 0 and -1
    // 0 0.
    if (n.size() == 6) {
      for (int i = 0; i < 3; ++i) out.push_back(n[std::size_t(i)]);
      for (double x : matrix(n[3], n[4], n[5])) out.push_back(x);
      return wrap(out);
    }
    return error(ERR);
  }
  if (type == "Ref") {
    if (text.empty() || text == "nil") return wrap(nullptr);
    const Id id = resolve(text);
    // Resolving is not enough: the id must also have a tree node, so a name that leads to
    // something without one is refused.
    if (id > 0 && node(id)) return wrap(json::array({"ref", id}));
    return error("the id or the path of an instance, or nil");
  }
  // With no type given, the text decides. "12" becomes a number, "1 2" stays text, and so does
  // "1e999", which looks decimal but yields no finite number. Only lowercase true and false count
  // as booleans.
  if (type.empty()) {
    if (text == "true") return wrap(true);
    if (text == "false") return wrap(false);
    if (decimal(text) && n.size() == 1) return wrap(n[0]);
    return wrap(text);
  }
  if (type == "String" || type == "Content" || type == "ContentId" || type == "BinaryString")
    return wrap(text);
  auto parsed = json_in::parse(text);
  // Null is refused here along with text that does not parse, so a property of another type cannot
  // be cleared by typing null.
  if (parsed && !parsed->is_null() && finite_all(*parsed)) return wrap(*parsed);
  return error("JSON, like " + old.dump());
}

std::vector<std::string> Things::enum_items(const std::string& name) const {
  std::vector<std::string> out;
  // The keys are the item names, and ordered_json keeps them in file order. An unknown enum gives
  // an empty list, which makes read answer with an error for any text.
  if (auto it = enums.find(name); it != enums.end() && it->is_object())
    for (auto& [item, value] : it->items()) out.push_back(item);
  return out;
}

}  // namespace kiv
