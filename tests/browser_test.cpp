// report.html in a real browser: headless Chromium opens the page of a
// batch run through a checker page beside it (the page in an iframe, read
// by the checker's script), so what is checked is what a reader sees: that
// its index leads to every point's pictures, that it renders, that every
// picture loads, also from a copy of the output directory, and that its
// tables hold summary.csv's and resonances.csv's cells.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e_harness.h"

namespace {

using namespace vandorak::e2e;

constexpr const char* kChromium = "/usr/bin/chromium";

// Reads the page in the iframe as a reader meets it, and writes one finding
// a line (fields split by tabs) into #out: first each link of the index,
// followed (is its target in view then, and which pictures are in its
// section); then, the folded tables opened and every picture loaded, the
// rest.
constexpr const char* kCheckerTemplate = R"checker(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script>
const frame = () => new Promise(resolve => setTimeout(resolve, 0));
async function check() {
  const lines = [];
  const clean = s => s.replace(/[\t\r\n]+/g, ' ').trim();
  try {
    const w = document.getElementById('page').contentWindow;
    const d = w.document;
    for (const a of d.querySelectorAll('#index a')) {
      a.click();
      await frame();
      const target = d.getElementById(decodeURIComponent(a.getAttribute('href').slice(1)));
      const top = target ? target.getBoundingClientRect().top : -1e9;
      const section = target ? target.closest('section') : null;
      const pictures = section ? [...section.querySelectorAll('img')].map(img => img.getAttribute('src')) : [];
      lines.push(['INDEX', a.getAttribute('href'), top > -2 && top < w.innerHeight ? 1 : 0, ...pictures].join('\t'));
    }
    lines.push(['FOLDED', [...d.querySelectorAll('details')].filter(x => !x.open).length].join('\t'));
    for (const x of d.querySelectorAll('details')) x.open = true;
    const lazy = [...d.images].map(img => img.getAttribute('loading') || '');
    for (const img of d.images) img.loading = 'eager';
    await Promise.all([...d.images].map(img => img.complete ? null : new Promise(r => { img.onload = img.onerror = r; })));
    lines.push(['TITLE', clean(d.title)].join('\t'));
    const summary = d.getElementById('summary');
    lines.push(['SHOWN', summary && summary.offsetWidth > 0 && summary.offsetHeight > 0 ? 1 : 0].join('\t'));
    [...d.images].forEach((img, i) => {
      lines.push(['IMG', img.getAttribute('src'), img.complete ? 1 : 0, img.naturalWidth, lazy[i]].join('\t'));
    });
    for (const a of d.querySelectorAll('a[href]')) lines.push(['LINK', a.getAttribute('href')].join('\t'));
    for (const id of ['summary', 'resonances', 'modes-table', 'mode-responses-table', 'input-psd-table']) {
      const table = d.getElementById(id);
      if (!table) continue;
      lines.push(['COLUMNS', id, ...[...table.tHead.rows[0].cells].map(c => c.dataset.column || clean(c.textContent))].join('\t'));
      for (const row of table.tBodies[0].rows) lines.push(['ROW', id, ...[...row.cells].map(c => clean(c.textContent))].join('\t'));
    }
    const grms = d.getElementById('input-grms');
    if (grms) lines.push(['GRMS', clean(grms.textContent)].join('\t'));
    for (const li of d.querySelectorAll('#warnings li')) lines.push(['WARNING', clean(li.textContent)].join('\t'));
    lines.push('DONE');
  } catch (e) {
    lines.push('ERROR\t' + e);
  }
  document.getElementById('out').textContent = lines.join('\n');
}
</script></head><body><pre id="out">not loaded</pre>
<iframe id="page" src="PAGE" width="1280" height="800" onload="check()"></iframe></body></html>
)checker";

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// The cells of a CSV line (quoted cells included).
std::vector<std::string> csv_cells(const std::string& line) {
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      cells.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      cells.emplace_back();
    } else {
      cells.back() += c;
    }
  }
  return cells;
}

std::string unescaped(const std::string& text) {
  static const std::pair<const char*, const char*> kReferences[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", "\xC2\xA0"}, {"&amp;", "&"}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [reference, character] : kReferences) {
      if (text.compare(i, std::string_view(reference).size(), reference) == 0) {
        out += character;
        i += std::string_view(reference).size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

struct Findings {
  std::string title;
  bool shown = false;
  struct Image {
    std::string src;
    bool complete = false;
    long width = 0;
    std::string loading;  // as the page asks
  };
  std::vector<Image> images;
  struct IndexLink {
    std::string href;
    bool reached = false;              // its target in view once followed
    std::vector<std::string> pictures;  // in the target's section
  };
  std::vector<IndexLink> index;
  int folded = -1;  // details closed as the page opens
  std::vector<std::string> links;
  std::map<std::string, std::vector<std::string>> columns;               // by table id
  std::map<std::string, std::vector<std::vector<std::string>>> rows;     // by table id
  std::string grms;
  std::vector<std::string> warnings;
};

// Opens page (relative to dir) in headless Chromium through a checker page
// written into dir, and reads back what the checker found. Fails the test
// when the browser does not answer within two minutes.
Findings open_in_browser(const fs::path& dir, const std::string& page) {
  std::string checker = kCheckerTemplate;
  checker.replace(checker.find("PAGE"), 4, page);
  write_file(dir / "checker.html", checker);
  const fs::path profile = dir / "chromium-profile";
  const std::string command =
      std::string("timeout -k 5 120 ") + kChromium +
      " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking"
      " --disable-component-update --disable-sync --user-data-dir='" + profile.string() +
      "' --allow-file-access-from-files --virtual-time-budget=10000 --dump-dom 'file://" +
      (dir / "checker.html").string() + "' > '" + (dir / "dom.html").string() + "' 2> '" +
      (dir / "chromium.log").string() + "'";
  const int raw = std::system(command.c_str());
  Findings found;
  const std::string dom = read_file(dir / "dom.html");
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0)
      << "chromium: " << raw << "\n" << read_file(dir / "chromium.log").substr(0, 2000);
  const std::size_t start = dom.find("<pre id=\"out\">");
  const std::size_t end = dom.find("</pre>", start);
  if (start == std::string::npos || end == std::string::npos) {
    ADD_FAILURE() << "no findings in the dumped page:\n" << dom.substr(0, 2000);
    return found;
  }
  const std::string text = unescaped(dom.substr(start + 14, end - start - 14));
  EXPECT_NE(text.find("\nDONE"), std::string::npos) << text.substr(0, 2000);
  for (const std::string& line : split(text, '\n')) {
    const std::vector<std::string> fields = split(line, '\t');
    const std::string& what = fields[0];
    if (what == "TITLE" && fields.size() == 2) found.title = fields[1];
    if (what == "SHOWN" && fields.size() == 2) found.shown = fields[1] == "1";
    if (what == "IMG" && fields.size() == 5) {
      found.images.push_back({fields[1], fields[2] == "1", std::stol(fields[3]), fields[4]});
    }
    if (what == "INDEX" && fields.size() >= 3) {
      found.index.push_back({fields[1], fields[2] == "1", {fields.begin() + 3, fields.end()}});
    }
    if (what == "FOLDED" && fields.size() == 2) found.folded = std::stoi(fields[1]);
    if (what == "LINK" && fields.size() == 2) found.links.push_back(fields[1]);
    if (what == "COLUMNS" && fields.size() >= 2) found.columns[fields[1]].assign(fields.begin() + 2, fields.end());
    if (what == "ROW" && fields.size() >= 2) found.rows[fields[1]].emplace_back(fields.begin() + 2, fields.end());
    if (what == "GRMS" && fields.size() == 2) found.grms = fields[1];
    if (what == "WARNING" && fields.size() == 2) found.warnings.push_back(fields[1]);
    if (what == "ERROR") ADD_FAILURE() << line;
  }
  return found;
}

// Every row of the CSV table is the page table's row of the same place,
// cell by cell in every column the page shows; the page leaves out at most
// the subcase column, and only when told.
void expect_table_holds_csv(const Findings& found, const std::string& id, const std::string& csv,
                            bool subcase_left_out) {
  SCOPED_TRACE(id);
  std::vector<std::string> lines = split(csv, '\n');
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(lines.back(), "");  // the last line's end
  lines.pop_back();
  const std::vector<std::string> header = csv_cells(lines[0]);
  ASSERT_TRUE(found.columns.contains(id));
  const std::vector<std::string>& shown = found.columns.at(id);
  std::set<std::string> expected_columns(header.begin(), header.end());
  if (subcase_left_out) expected_columns.erase("subcase");
  EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()), expected_columns);
  const std::vector<std::vector<std::string>> no_rows;
  const auto& rows = found.rows.contains(id) ? found.rows.at(id) : no_rows;
  ASSERT_EQ(rows.size(), lines.size() - 1);
  ASSERT_GT(rows.size(), 0u);
  for (std::size_t r = 1; r < lines.size(); ++r) {
    const std::vector<std::string> cells = csv_cells(lines[r]);
    ASSERT_EQ(cells.size(), header.size()) << lines[r];
    const std::vector<std::string>& page_row = rows[r - 1];
    ASSERT_EQ(page_row.size(), shown.size()) << lines[r];
    for (std::size_t c = 0; c < shown.size(); ++c) {
      const std::size_t column = static_cast<std::size_t>(std::find(header.begin(), header.end(), shown[c]) - header.begin());
      ASSERT_LT(column, header.size()) << shown[c];
      EXPECT_EQ(page_row[c], cells[column]) << "row " << r << " column " << shown[c] << ": " << lines[r];
    }
  }
}

// The pictures a run wrote into out (and its subcase directories), as the page links them.
std::set<std::string> pictures_in(const fs::path& out) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(out)) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".png" || extension == ".svg" || extension == ".pdf") {
      names.insert(entry.path().lexically_relative(out).generic_string());
    }
  }
  return names;
}

void expect_every_picture_loads(const Findings& found, const std::set<std::string>& pictures) {
  std::set<std::string> linked;
  for (const Findings::Image& image : found.images) {
    linked.insert(image.src);
    EXPECT_TRUE(image.complete) << image.src;
    EXPECT_GT(image.width, 0) << image.src << " did not load";
    EXPECT_EQ(image.loading, "lazy") << image.src;
  }
  EXPECT_EQ(linked, pictures);
}

// The index names each point once, in the order of the pages' sections; each link, followed, brings its
// point's section into view, and together they reach every picture shown.
void expect_the_index_reaches_every_picture(const Findings& found, const std::set<std::string>& pictures,
                                            std::size_t points) {
  EXPECT_EQ(found.index.size(), points);
  std::set<std::string> reached;
  for (const Findings::IndexLink& link : found.index) {
    EXPECT_TRUE(link.reached) << link.href;
    EXPECT_FALSE(link.pictures.empty()) << link.href;
    for (const std::string& picture : link.pictures) {
      EXPECT_TRUE(reached.insert(picture).second) << picture << " under two index links";
    }
  }
  std::set<std::string> shown;
  for (const std::string& picture : pictures) {
    if (!picture.ends_with(".pdf")) shown.insert(picture);
  }
  EXPECT_EQ(reached, shown);
}

class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kChromium, X_OK) == 0) return;
    const char* required = std::getenv("VANDORAK_REQUIRE_BROWSER");
    if (required != nullptr && std::string(required) == "1") {
      FAIL() << kChromium << " is missing and VANDORAK_REQUIRE_BROWSER=1";
    }
    GTEST_SKIP() << kChromium << " is missing (apt-get install chromium)";
  }

  // Runs vandorak in dir with arguments; the listing and spectrum are the examples'.
  static void run(const fs::path& dir, const std::string& arguments) {
    const std::string command = "cd '" + dir.string() + "' && '" VANDORAK_BINARY "' " + arguments +
                                " > stdout.txt 2> stderr.txt";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << read_file(dir / "stderr.txt");
  }
};

TEST_F(Browser, TheReportShowsTheRunsTablesAndEveryPictureAlsoFromACopy) {
  TempDir dir;
  const std::string examples = std::string(VANDORAK_SOURCE_DIR) + "/examples/";
  run(dir.path(), "--divide-386 --plot --summary --psd '" + examples + "workmanship.psd' --report -o out '" +
                      examples + "sample.out'");
  const fs::path out = dir.path() / "out";
  const std::string page = read_file(out / "report.html");
  ASSERT_FALSE(page.empty());
  // Nothing to fetch but its own pictures.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("://"), std::string::npos);
  EXPECT_EQ(page.find("<link"), std::string::npos);

  const Findings found = open_in_browser(dir.path(), "out/report.html");
  EXPECT_EQ(found.title, "vandorak report: " + examples + "sample.out");
  EXPECT_TRUE(found.shown);
  const std::set<std::string> pictures = pictures_in(out);
  EXPECT_EQ(pictures.size(), 12u);  // acc, dis and psd of 4 nodes
  expect_the_index_reaches_every_picture(found, pictures, 4);
  for (const Findings::IndexLink& link : found.index) {
    EXPECT_EQ(link.pictures.front(), link.href.substr(2) + "_acc.png");
  }
  EXPECT_EQ(found.folded, 2);  // the curves' and the resonances' tables
  expect_every_picture_loads(found, pictures);
  expect_table_holds_csv(found, "summary", read_file(out / "summary.csv"), true);
  expect_table_holds_csv(found, "resonances", read_file(out / "resonances.csv"), true);
  EXPECT_EQ(found.rows.at("modes-table").size(), 5u);
  EXPECT_EQ(found.rows.at("mode-responses-table").size(), 5u);
  EXPECT_EQ(found.rows.at("input-psd-table"),
            (std::vector<std::vector<std::string>>{{"20", "0.01"}, {"80", "0.04"}, {"350", "0.04"}, {"2000", "0.007"}}));
  EXPECT_EQ(found.grms.substr(0, 4), "6.05");
  // The run's warnings, as standard error has them.
  std::vector<std::string> warnings;
  for (const std::string& line : split(read_file(dir.path() / "stderr.txt"), '\n')) {
    if (line.starts_with("vandorak: warning: ")) warnings.push_back(line.substr(19));
  }
  EXPECT_FALSE(warnings.empty());
  EXPECT_EQ(found.warnings, warnings);

  // Copied elsewhere and the original gone: the page still has its pictures.
  const fs::path copy = dir.path() / "elsewhere" / "copied";
  fs::create_directories(copy.parent_path());
  fs::copy(out, copy, fs::copy_options::recursive);
  fs::remove_all(out);
  const Findings copied = open_in_browser(copy.parent_path(), "copied/report.html");
  expect_every_picture_loads(copied, pictures);
  EXPECT_EQ(copied.rows, found.rows);
}

TEST_F(Browser, PicturesInSubcaseDirectoriesLoadAndTheTablesNameTheSubcase) {
  TempDir dir;
  const std::string examples = std::string(VANDORAK_SOURCE_DIR) + "/examples/";
  run(dir.path(), "--divide-386 --plot=svg --summary --report -o out '" + examples + "sample_sort1.f06'");
  const fs::path out = dir.path() / "out";
  const Findings found = open_in_browser(dir.path(), "out/report.html");
  EXPECT_TRUE(found.shown);
  const std::set<std::string> pictures = pictures_in(out);
  ASSERT_FALSE(pictures.empty());
  for (const std::string& picture : pictures) EXPECT_TRUE(picture.starts_with("subcase_")) << picture;
  std::set<std::string> points;
  for (const std::string& picture : pictures) points.insert(picture.substr(0, picture.find('_', 8)));
  expect_the_index_reaches_every_picture(found, pictures, points.size());
  expect_every_picture_loads(found, pictures);
  expect_table_holds_csv(found, "summary", read_file(out / "summary.csv"), false);
  expect_table_holds_csv(found, "resonances", read_file(out / "resonances.csv"), false);
}

// A run of one frequency: its pictures of magnitude against point, reached from the index, load.
TEST_F(Browser, TheOneFrequencyPicturesLoadFromTheIndex) {
  TempDir dir;
  const std::string generate = "'" GEN_LISTING_BINARY "' --layout sort1 --nodes 9 --grid 133.3,133.4,1 "
                               "--kinds acc,vel,dis > '" + (dir.path() / "one.f06").string() + "'";
  ASSERT_EQ(std::system(generate.c_str()), 0);
  run(dir.path(), "--divide-386 --plot --report -o out one.f06");
  const fs::path out = dir.path() / "out";
  const Findings found = open_in_browser(dir.path(), "out/report.html");
  EXPECT_TRUE(found.shown);
  const std::set<std::string> pictures = pictures_in(out);
  EXPECT_EQ(pictures,
            (std::set<std::string>{"one_frequency_acc.png", "one_frequency_vel.png", "one_frequency_dis.png"}));
  expect_the_index_reaches_every_picture(found, pictures, 1);
  expect_every_picture_loads(found, pictures);
}

}  // namespace
