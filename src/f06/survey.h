// What a listing without a complex response block is: whether the solvers'
// family printed it (carriage control, page headers, the end-of-job line,
// the eigenvalue heading), and why it holds no frequency response (the
// run's kind from its executive control, its output requests from its case
// control, the titles it prints, the fatal message it stopped on).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace vandorak::f06 {

class ListingSurvey {
 public:
  // Takes the listing's next line, without its line end (a carriage return
  // may remain). Keeps nothing of it but flags and a few short words.
  void line(std::string_view line);

  // True when the lines seen hold what only the solvers' family prints: a
  // page header ('1' in column 1, "PAGE n" at its end), "* * * END OF JOB
  // * * *", an eigenvalue heading with EXTRACTION and CYCLES (or CYCLIC)
  // within three lines of its title, a subcase line with '0' in column 1.
  bool solvers_family() const;

  // Why the listing holds no frequency response, as a phrase completing
  // "listing 'NAME' holds no frequency response: ". Names only what the
  // listing shows; "it prints no complex displacement, velocity or
  // acceleration block" when it shows no reason.
  std::string no_response_reason() const;

  // When the lines are a solver's input deck rather than what it printed
  // (BEGIN BULK and ENDDATA in column 1, no page header): why it holds no
  // results, as a phrase completing "'NAME' "; empty otherwise.
  std::string input_deck_reason() const;

 private:
  enum class Section : unsigned char { executive, case_control, bulk };

  // What the case control asks for one kind of response.
  struct Request {
    bool asked = false;
    bool printed = false;  // some request prints it (PRINT, or no device named)
    bool plot = false;     // some request names PLOT
    bool punch = false;    // some request names PUNCH
  };

  // A short word kept from the listing (the SOL, the APP, a message name).
  template <std::size_t N>
  struct Word {
    std::array<char, N> text{};
    std::size_t size = 0;
    bool empty() const { return size == 0; }
    std::string_view view() const { return {text.data(), size}; }
    void assign(std::string_view from);  // upper-cased, cut to N characters
    void append(std::string_view from);
  };

  void statement(std::string_view text);
  void request(std::string_view text, Request& request);
  std::string run_label() const;
  std::string device_reason() const;

  // Evidence of the solvers' family.
  bool page_header_ = false;
  bool deck_bulk_ = false;  // BEGIN BULK in column 1, as a deck has it
  bool deck_end_ = false;   // ENDDATA in column 1
  bool end_of_job_ = false;
  bool eigen_heading_ = false;
  bool subcase_line_ = false;

  Section section_ = Section::executive;
  bool case_control_seen_ = false;  // its echo, up to BEGIN BULK
  Word<16> sol_;
  Word<16> app_;
  std::array<Request, 3> requests_{};  // acceleration, displacement, velocity

  // Titles printed.
  bool real_eigenvalues_ = false;
  bool complex_eigenvalues_ = false;
  bool flutter_summary_ = false;
  bool static_vector_ = false;  // a real displacement or load vector with no "TIME =" (or other key) above it

  Word<48> fatal_;  // the first fatal message, "USER FATAL MESSAGE 9050"

  int lines_after_eigen_title_ = 3;  // up to 3: no title close above
  bool previous_has_key_ = false;    // the line before holds '='
};

}  // namespace vandorak::f06
