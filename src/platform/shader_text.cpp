/*
 * Breaks shader source into the parts of a ShaderInfo: kind, render modes, uniforms, the bodies of
 * the entry functions, and declarations, which gathers the rest as GLSL text in source order.
 * parse strips comments first and then takes one top-level statement at a time, ending at a
 * semicolon or a braced body; read_uniform handles the uniform statements. The scan is textual and
 * knows no GLSL grammar beyond that. The replace functions at the end are independent of parsing
 * and work on plain text.
 */
#include "platform/shader_text.h"

#include <cctype>
#include <charconv>
#include <cstdlib>

namespace kiv {
namespace {

// Returns a view into the same characters, so the text behind it must outlive the result; words
// and split_top share this rule.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The text with comments blanked out; newlines stay, so line structure is kept.
std::string strip_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
      // The inner loop stopped on the newline and the outer ++i will step over it, so it is
      // written here.
      if (i < text.size()) out += '\n';
    } else if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      i += 2;
      while (i + 1 < text.size() && !(text[i] == '*' && text[i + 1] == '/')) {
        if (text[i] == '\n') out += '\n';
        ++i;
      }
      // Together with the loop's own ++i this steps over the closing star and slash. An unclosed
      // comment simply runs to the end of the text.
      ++i;
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits at commas that are not inside parentheses.
std::vector<std::string_view> split_top(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '(')
      ++depth;
    else if (s[i] == ')')
      --depth;
    else if (s[i] == sep && depth == 0) {
      parts.push_back(trim(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  auto last = trim(s.substr(start));
  // An empty last part is dropped, so "a, b," gives two parts and an empty string none; an empty
  // part in the middle is kept.
  if (!last.empty()) parts.push_back(last);
  return parts;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t b = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

bool parse_float(std::string_view s, float& out) {
  s = trim(s);
  if (s == "true") return out = 1, true;
  if (s == "false") return out = 0, true;
  // strtof needs a terminated string, which a view does not promise, and would stop at the GLSL
  // suffix f, so a copy is made and the suffix cut.
  std::string tmp(s);
  if (!tmp.empty() && (tmp.back() == 'f' || tmp.back() == 'F')) tmp.pop_back();
  char* end = nullptr;
  out = std::strtof(tmp.c_str(), &end);
  // The whole text must be used up: "1.5" passes, while "1.5x" or "a + b" fails.
  return !tmp.empty() && end && *end == '\0';
}

// A literal default: a number, or vecN( … ) of one or N numbers.
ShaderValue parse_default(ValueType type, std::string_view s) {
  s = trim(s);
  // Any type that is not a vector counts as one number here; samplers and unknown types are turned
  // away further down.
  int n = type == ValueType::vec2 ? 2 : type == ValueType::vec3 ? 3 : type == ValueType::vec4 ? 4 : 1;
  float v[4] = {0, 0, 0, 0};
  if (n == 1) {
    float f;
    if (!parse_float(s, f)) return {};
    // Booleans also arrive as int_, with true already read as 1. A fraction is cut off: 2.7 gives
    // 2.
    if (type == ValueType::int_) return static_cast<int>(f);
    if (type == ValueType::float_) return f;
    return {};
  }
  size_t open = s.find('('), close = s.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {};
  auto args = split_top(s.substr(open + 1, close - open - 1), ',');
  if (args.size() != 1 && static_cast<int>(args.size()) != n) return {};
  for (int i = 0; i < n; ++i) {
    // A single argument fills all components: vec3(0.5) gives 0.5 three times, while vec3(1, 0, 0)
    // is read one by one.
    if (!parse_float(args[args.size() == 1 ? 0 : i], v[i])) return {};
  }
  if (n == 2) return Float2{v[0], v[1]};
  if (n == 3) return Vec3{v[0], v[1], v[2]};
  return Float4{v[0], v[1], v[2], v[3]};
}

// Reads "[instance|global] uniform [precision] T name [: hints] [= default]". False when the
// statement is not a uniform declaration.
bool read_uniform(std::string_view stmt, ShaderInfo& info) {
  auto w = words(stmt);
  if (w.empty()) return false;
  UniformScope scope = UniformScope::material;
  size_t k = 0;
  if (w[0] == "instance" || w[0] == "global") {
    if (w.size() < 2 || w[1] != "uniform") return false;
    scope = w[0] == "instance" ? UniformScope::instance : UniformScope::global;
    k = 1;
  } else if (w[0] != "uniform") {
    return false;
  }
  // The declaration proper, after the keyword(s).
  size_t kw = stmt.find("uniform");
  // 7 is the length of "uniform". Only instance or global can stand before it, so the first match
  // is the keyword.
  std::string_view rest = trim(stmt.substr(kw + 7));
  std::string_view def;
  // The default is cut off before the hints, as it comes last. "float a : hint_range(0, 1) = 0.5"
  // leaves the default "0.5", then the hints "hint_range(0, 1)", then the declaration "float a".
  size_t eq = rest.find('=');
  if (eq != std::string_view::npos) {
    def = trim(rest.substr(eq + 1));
    rest = trim(rest.substr(0, eq));
  }
  std::string_view hints;
  size_t colon = rest.find(':');
  if (colon != std::string_view::npos) {
    hints = trim(rest.substr(colon + 1));
    rest = trim(rest.substr(0, colon));
  }
  auto decl = words(rest);
  if (!decl.empty() && (decl[0] == "lowp" || decl[0] == "mediump" || decl[0] == "highp"))
    decl.erase(decl.begin());
  (void)k;
  if (decl.size() != 2) {
    info.error = "bad uniform declaration: " + std::string(trim(stmt));
    // True even with an error, because the statement was a uniform one and must not be copied into
    // the declarations as well.
    return true;
  }
  ShaderUniform u;
  u.glsl_type = std::string(decl[0]);
  u.name = std::string(decl[1]);
  u.type = ShaderText::type_from_glsl(u.glsl_type);
  u.scope = scope;
  // Splitting outside parentheses keeps hint_range(0, 1) in one piece; hints not listed here are
  // ignored.
  for (auto h : split_top(hints, ',')) {
    if (h == "source_color")
      u.source_colour = true;
    else if (h == "hint_default_black")
      u.default_texture = "black";
    else if (h == "hint_normal")
      u.default_texture = "normal";
    else if (h == "hint_default_white")
      u.default_texture = "white";
  }
  if (!def.empty()) u.default_value = parse_default(u.type, def);
  // Written anew as plain GLSL, which has no scope words, hints of this kind. The precision word
  // and the default go too; the default lives on in default_value.
  info.declarations += "uniform " + u.glsl_type + " " + u.name + ";\n";
  info.uniforms.push_back(std::move(u));
  return true;
}

}  // namespace

bool ShaderInfo::has_mode(std::string_view mode) const {
  for (auto& m : render_modes) {
    if (m == mode) return true;
  }
  return false;
}

bool ShaderInfo::transparent() const {
  // A blend mode decides first, so it wins over alpha_to_coverage, which in turn wins over any use
  // of ALPHA in the body.
  if (has_mode("blend_mix") || has_mode("blend_add") || has_mode("blend_mul")) return true;
  if (has_mode("alpha_to_coverage")) return false;
  // ALPHA as a whole word: ALPHA_SCISSOR_THRESHOLD cuts holes in an opaque surface.
  for (size_t p = fragment_body.find("ALPHA"); p != std::string::npos;
       p = fragment_body.find("ALPHA", p + 5)) {
    bool before = p > 0 && (std::isalnum(static_cast<unsigned char>(fragment_body[p - 1])) ||
                            fragment_body[p - 1] == '_');
    size_t e = p + 5;
    // With the test before it, this rejects names that merely contain the word, such as MY_ALPHA
    // or ALPHA2.
    bool after = e < fragment_body.size() &&
                 (std::isalnum(static_cast<unsigned char>(fragment_body[e])) || fragment_body[e] == '_');
    if (!before && !after) return true;
  }
  return false;
}

const ShaderUniform* ShaderInfo::uniform(std::string_view name) const {
  for (auto& u : uniforms) {
    if (u.name == name) return &u;
  }
  return nullptr;
}

ValueType ShaderText::type_from_glsl(std::string_view t) {
  if (t == "float") return ValueType::float_;
  if (t == "int" || t == "bool" || t == "uint") return ValueType::int_;
  if (t == "vec2") return ValueType::vec2;
  if (t == "vec3") return ValueType::vec3;
  if (t == "vec4") return ValueType::vec4;
  if (t == "sampler2D") return ValueType::sampler2d;
  if (t == "sampler3D") return ValueType::sampler3d;
  if (t == "sampler2DArray") return ValueType::sampler2darray;
  // An unlisted type is no error: the uniform is still declared under its GLSL name, but gets no
  // default value.
  return ValueType::none;
}

ShaderInfo ShaderText::parse(std::string_view text) {
  ShaderInfo info;
  // The views taken below point into this string, so it has to stay unchanged through the loop;
  // what goes into info is copied.
  const std::string code = strip_comments(text);
  size_t i = 0;
  const size_t n = code.size();
  while (i < n && info.ok()) {
    while (i < n && std::isspace(static_cast<unsigned char>(code[i]))) ++i;
    if (i >= n) break;
    // A directive ends with its line, not with a semicolon, so it is taken out before the
    // statement scan, which would join it to the code after it.
    if (code[i] == '#') {
      size_t e = code.find('\n', i);
      if (e == std::string::npos) e = n;
      info.declarations += code.substr(i, e - i) + "\n";
      i = e;
      continue;
    }
    // One top-level statement: up to ';' or a braced body.
    size_t start = i;
    int parens = 0;
    // Semicolons and braces inside parentheses do not end the statement.
    while (i < n && !(parens == 0 && (code[i] == ';' || code[i] == '{'))) {
      if (code[i] == '(')
        ++parens;
      else if (code[i] == ')')
        --parens;
      ++i;
    }
    if (i >= n) {
      // Text that reaches the end without a semicolon or a body is reported, not dropped.
      if (!trim(std::string_view(code).substr(start)).empty()) info.error = "statement without an end";
      break;
    }
    std::string_view head = trim(std::string_view(code).substr(start, i - start));
    if (code[i] == ';') {
      ++i;
      auto w = words(head);
      // A lone semicolon, as after a function's closing brace, is skipped.
      if (w.empty()) continue;
      if (w[0] == "shader_type") {
        if (w.size() == 2 && w[1] == "spatial")
          info.kind = ShaderKind::spatial;
        else if (w.size() == 2 && w[1] == "sky")
          info.kind = ShaderKind::sky;
        else
          info.error = "unknown shader type: " + std::string(head);
      } else if (w[0] == "render_mode") {
        // 11 is the length of "render_mode"; the rest is the comma-separated list. Several such
        // statements add up.
        for (auto m : split_top(head.substr(11), ',')) info.render_modes.emplace_back(m);
      } else if (!read_uniform(head, info)) {
        // Constants, varyings and the like pass through as they stand, in order, so later ones can
        // refer to earlier ones.
        info.declarations += std::string(head) + ";\n";
      }
      continue;
    }
    // A braced body: a function, or a struct that ends in ';'.
    size_t open = i;
    int depth = 0;
    // Starts on the opening brace itself, so depth is 1 from the first step and returns to 0 only
    // at the matching brace, where i stays.
    for (; i < n; ++i) {
      if (code[i] == '{')
        ++depth;
      else if (code[i] == '}' && --depth == 0)
        break;
    }
    if (i >= n) {
      info.error = "unbalanced braces";
      break;
    }
    // The outer braces are left out; they are put back where the text goes into the declarations.
    std::string body = code.substr(open + 1, i - open - 1);
    ++i;
    auto w = words(head);
    if (!w.empty() && w[0] == "struct") {
      size_t semi = code.find(';', i);
      if (semi == std::string::npos) semi = n;
      // What stands between the brace and the semicolon is kept, so "struct A { … } a;" still
      // declares a.
      info.declarations += std::string(head) + " {" + body + "}" + code.substr(i, semi - i) + ";\n";
      // When no semicolon was found this is n + 1, which ends the loop just as n would.
      i = semi + 1;
      continue;
    }
    std::string_view sig = head;
    size_t paren = sig.find('(');
    std::string_view name = trim(paren == std::string_view::npos ? sig : sig.substr(0, paren));
    // The name is the last word before the parenthesis: "void fragment()" gives "fragment", "vec3
    // tint(vec3 c)" gives "tint".
    size_t space = name.find_last_of(" \t\n");
    if (space != std::string_view::npos) name = name.substr(space + 1);
    // An entry function must return void; a function named sky with another return type is treated
    // as a helper and kept whole in the declarations.
    bool is_void = !w.empty() && w[0] == "void";
    if (is_void && name == "vertex")
      info.vertex_body = body;
    else if (is_void && name == "fragment")
      info.fragment_body = body;
    else if (is_void && name == "sky")
      info.sky_body = body;
    else
      info.declarations += std::string(head) + " {" + body + "}\n";
  }
  return info;
}

std::string ShaderText::replace_line(std::string_view text, std::string_view marker,
                                     std::string_view replacement) {
  std::string out;
  out.reserve(text.size() + replacement.size());
  size_t i = 0;
  // Runs also when i equals the size, so a text ending in a newline yields a last empty line and
  // the newline survives; an empty text gets one pass.
  while (i <= text.size()) {
    size_t e = text.find('\n', i);
    bool last = e == std::string_view::npos;
    std::string_view line = text.substr(i, last ? std::string_view::npos : e - i);
    std::string_view bare = line;
    if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
    // Indentation and a trailing carriage return do not hinder a match, and go with the replaced
    // line; other lines are copied exactly. A blank marker matches nothing, or else it would
    // replace each blank line.
    if (trim(bare) == trim(marker) && !trim(marker).empty())
      out += replacement;
    else
      out += line;
    if (last) break;
    out += '\n';
    i = e + 1;
  }
  return out;
}

std::string ShaderText::replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty search text is found at every position without moving i forward, so the loop below
  // would not end.
  if (from.empty()) return std::string(text);
  std::string out;
  size_t i = 0;
  while (true) {
    size_t p = text.find(from, i);
    if (p == std::string_view::npos) break;
    out.append(text.substr(i, p - i));
    out.append(to);
    // Goes on behind the match in the source, so text just inserted is not searched: replacing "a"
    // by "aa" in "aba" gives "aabaa".
    i = p + from.size();
  }
  out.append(text.substr(i));
  return out;
}

bool ShaderText::has_line(std::string_view text, std::string_view marker) {
  // Lines that do not match are copied unchanged, so a difference means that the marker's line was
  // found and swapped for the control character.
  return replace_line(text, marker, "\x01") != text;
}

}  // namespace kiv
