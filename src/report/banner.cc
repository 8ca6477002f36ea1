#include "report/banner.h"

#include "report/console_rules.h"

namespace {

struct Segment {
  TextAttr attr;
  const char* text;
};

// Sets the colour before each text and leaves the last one in force, so the caller must restore it
// when its screen is done.
void write_segments(std::initializer_list<Segment> segments) {
  for (const Segment& s : segments) {
    set_attr(s.attr);
    console_text(s.text);
  }
}

// One printed row with two options: the left is shown taking a value n, the right bare. Nothing
// measures the texts, so their own padding keeps the columns straight.
struct OptionLine {
  const char* left_letter;
  const char* left_text;  // 15 columns
  const char* example;    // 17 columns
  const char* right_letter;
  const char* right_text;
};

constexpr OptionLine option_lines[] = {
    {"w", "minumum width  ", "(ex: /w640)      ", "g ", "Check for GifLite'd GIF's"},
    {"h", "minimum height ", "(ex: /h480)      ", "q ", "quiet mode"},
    {"c", "minimum colors ", "(ex: /c256)      ", "r ", "relaxed errorlevel exits"},
    {"s", "minimum size   ", "(ex: /s3000)     ", "t ", "trim off excess bytes"},
    {"y", "minimum year   ", "(ex: /y1993)     ", "m ", "mono mode"},
    {"l", "logfile name   ", "(ex: /lgif.log)  ", "i ", "suppress integrity checks"},
};

struct StatusLine {
  const char* left_status;
  const char* left_text;  // 30 columns
  const char* right_status;
  const char* right_text;
};

// The left codes are single bits that sum to at most 63, so a combined exit such as 5 (1 for width
// plus 4 for colors) cannot be mistaken for 250 to 255.
constexpr StatusLine status_lines[] = {
    {"\r\n   1 ", "Width Below Minimum           ", "250 ", "Invalid GIF File Format"},
    {"\r\n   2 ", "Height Below Minimum          ", "251 ", "Dimensions/Color (relaxed)"},
    {"\r\n   4 ", "Colors Below Minimum          ", "252 ", "GifLite'd (relaxed)"},
    {"\r\n   8 ", "File Size Below Minimum       ", "253 ", "Error Opening Log File"},
    {"\r\n  16 ", "Year Before Minimum           ", "254 ", "GIF File Not Found"},
    {"\r\n  32 ", "GifLite'd GIF                 ", "255 ", "Program or Input Error"},
};

}  // namespace

void show_version() {
  set_attr(attr::banner);
  console_text("PicToll v2.1\r\n");
  // The line break is already out, so the clear applies to the row below the title.
  restore_attr();
  clear_to_eol();
}

void show_banner() {
  show_version();
  console_text("\r\n");
  restore_attr();
  clear_to_eol();
}

void show_usage(bool skip_banner) {
  using namespace attr;
  if (!skip_banner) show_banner();
  write_segments({
      {white, "\r\nUsage: "},
      {yellow, "PICTOLL "},
      {light_magenta, "filename "},
      {green, "[option] [option]"},
      {light_cyan, "..."},
      {light_magenta, "\r\n  filename "},
      {white, "= "},
      {light_cyan, "any valid DOS filename (wildcards ok)"},
      {light_red, "\r\n   *  "},
      {yellow, "errorlevel exits do not occur for wildcards"},
      {green, "\r\nPicToll "},
      {green, "Options:"},
  });
  // The first row starts "  /wn - " and its right-hand slash follows 46 columns; the other rows
  // match only while their padded texts keep their widths.
  for (const OptionLine& l : option_lines) {
    write_segments({
        {white, "\r\n  /"},
        {yellow, l.left_letter},
        {light_green, "n "},
        {white, "- "},
        {light_cyan, l.left_text},
        {white, "= "},
        {light_green, "n   "},
        {light_blue, l.example},
        {white, "/"},
        {yellow, l.right_letter},
        {white, "- "},
        {light_cyan, l.right_text},
    });
  }
  write_segments({{green, "\r\nDOS Errorlevel Exits:"}});
  for (const StatusLine& l : status_lines) {
    write_segments({
        {yellow, l.left_status},
        {white, "- "},
        {light_cyan, l.left_text},
        {yellow, l.right_status},
        {white, "- "},
        {light_cyan, l.right_text},
    });
  }
  write_segments({{light_blue,
                   "\r\nErrorlevel Exits 1,2,4,8,16,32 may be added to "
                   "determine multiple fails\r\n"}});
  restore_attr();
}

void show_long_options() {
  using namespace attr;
  write_segments({
      {green, "\r\nLong options, from the second argument on:"},
      {yellow, "\r\n  --results=FILE  "},
      {light_cyan, "append a JSON line per file to FILE (- for standard output)"},
      {yellow, "\r\n  --decode        "},
      {light_cyan, "check every image's codes too (=strict: warnings fail)"},
      {yellow, "\r\n  --max-width=N --max-height=N --max-pixels=N --max-frames=N"},
      {yellow, "\r\n  --max-total-pixels=N  "},
      {light_cyan, "fail what would decode larger (N: 640, 100m, 1g)"},
      {yellow, "\r\n  --after-trailer=walk|cut|reject  "},
      {light_cyan, "where the GIF ends (cut: /t cuts the rest)"},
      {yellow, "\r\n  --deny-payloads  "},
      {light_cyan, "fail a file that hides script, markup or an archive"},
      {yellow, "\r\n  --jobs=N        "},
      {light_cyan, "check N files of a batch at once (default: every core)"},
      {green, "\r\nAs the first argument, options after it:"},
      {yellow, "\r\n  --files0-from=LIST  "},
      {light_cyan, "check each NUL-ended name in LIST (- for standard input)"},
      {green, "\r\nAlone as the first argument:"},
      {yellow, "\r\n  --help          "},
      {light_cyan, "this screen    "},
      {yellow, "--version  "},
      {light_cyan, "the version line"},
      {white, "\r\nA file name that exists is checked as it stands, never as a pattern."},
      {white, "\r\nAny other argument that names a file, or an unknown option, ends the"},
      {white, "\r\nrun with 255 before anything is checked."},
      {light_blue, "\r\nThe manual: man pictoll (in the sources: man -l doc/pictoll.1)\r\n"},
  });
  restore_attr();
}
