// Small listings as MSC, MD, NX and NASTRAN-95 print them, built line by
// line for tests: carriage control in column 1, a page header, the subcase
// line, the FREQUENCY = or POINT-ID = line, the title, the format line, a
// blank line, the heading, then records of two lines.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vandorak::f06_fixtures {

inline const char* const kAcceleration = "C O M P L E X   A C C E L E R A T I O N   V E C T O R";
inline const char* const kVelocity = "C O M P L E X   V E L O C I T Y   V E C T O R";
inline const char* const kDisplacement = "C O M P L E X   D I S P L A C E M E N T   V E C T O R";

// A 15-column field as the solvers print it: the sign's column, then the
// number (exact zeros as 0.0), blank-filled.
inline std::string field(double value) {
  char text[32];
  if (value == 0) {
    std::snprintf(text, sizeof text, " %-14s", "0.0");
  } else {
    std::snprintf(text, sizeof text, "%-15s", "");
    char number[24];
    std::snprintf(number, sizeof number, "%.6E", value < 0 ? -value : value);
    text[0] = value < 0 ? '-' : ' ';
    for (int i = 0; number[i] != '\0'; ++i) text[1 + i] = number[i];
  }
  return text;
}

// A phase field: fixed point, four decimals.
inline std::string phase_field(double degrees) {
  char text[32];
  std::snprintf(text, sizeof text, "%10.4f     ", degrees);
  return text;
}

inline std::string fields(const std::vector<double>& values) {
  std::string text;
  for (const double value : values) text += field(value);
  return text;
}

inline std::string page_header(int page) {
  char text[160];
  std::snprintf(text, sizeof text, "1    TEST RUN%81sDECEMBER  12, 2026  NASTRAN   PAGE %5d\n", "", page);
  return text;
}

// The page header, the subtitle and the subcase line (subcase 0: none named).
inline std::string page_top(int page, int subcase) {
  std::string text = page_header(page) + "     BRACKET\n";
  if (subcase > 0) {
    char line[160];
    std::snprintf(line, sizeof line, "0    BASE DRIVE%89sSUBCASE %d\n", "", subcase);
    text += line;
  } else {
    text += "0    BASE DRIVE\n";
  }
  return text;
}

inline std::string title_lines(const char* title, bool real_imaginary, bool by_point) {
  std::string text = std::string("                                       ") + title + "\n";
  text += real_imaginary ? "                                                          (REAL/IMAGINARY)\n"
                         : "                                                         (MAGNITUDE/PHASE)\n";
  text += "\n";
  text += by_point ? "      FREQUENCY   TYPE"
                   : "      POINT ID.   TYPE";
  text += "          T1             T2             T3             R1             R2             R3\n";
  return text;
}

// The header of a block of one frequency (SORT1) on a new page.
inline std::string frequency_header(int page, int subcase, double hz, const char* title, bool real_imaginary = false) {
  char line[80];
  std::snprintf(line, sizeof line, "      FREQUENCY = %13.6E\n", hz);
  return page_top(page, subcase) + line + title_lines(title, real_imaginary, false);
}

// The header of a block of one point (SORT2) on a new page.
inline std::string point_header(int page, int subcase, int point, const char* title, bool real_imaginary = false) {
  char line[80];
  std::snprintf(line, sizeof line, "      POINT-ID = %7d\n", point);
  return page_top(page, subcase) + line + title_lines(title, real_imaginary, true);
}

// A record of a block of one frequency: magnitudes (or real parts) on the
// first line, phases (or imaginary parts) on the second.
inline std::string point_record(int id, char type, const std::vector<double>& first,
                                const std::vector<double>& second, bool second_as_phase = true) {
  char head[32];
  std::snprintf(head, sizeof head, "0%13d      %c     ", id, type);
  std::string text = head + fields(first) + "\n                          ";
  for (const double value : second) text += second_as_phase ? phase_field(value) : field(value);
  return text + "\n";
}

// A record of a block of one point: the frequency starts it.
inline std::string frequency_record(double hz, char type, const std::vector<double>& first,
                                    const std::vector<double>& second, bool second_as_phase = true) {
  char number[24];
  std::snprintf(number, sizeof number, hz == 0 ? "0.0" : "%13.6E", hz);
  char head[40];
  std::snprintf(head, sizeof head, "0  %-17s%c     ", number, type);
  std::string text = head + fields(first) + "\n                          ";
  for (const double value : second) text += second_as_phase ? phase_field(value) : field(value);
  return text + "\n";
}

// The eigenvalue table as MSC prints it, with rows of (Hz) at radians
// 2 pi Hz; before_augmentation adds the line naming the first of two tables.
inline std::string eigen_table(int page, const std::vector<double>& hz, const char* augmentation = nullptr) {
  std::string text = page_top(page, 0) + "\n                                              R E A L   E I G E N V A L U E S\n";
  if (augmentation != nullptr) {
    text += std::string("                                         (") + augmentation +
            " AUGMENTATION OF RESIDUAL VECTORS)\n";
  }
  text += "   MODE    EXTRACTION      EIGENVALUE            RADIANS             CYCLES            GENERALIZED"
          "         GENERALIZED\n"
          "    NO.       ORDER                                                                       MASS"
          "              STIFFNESS\n";
  for (std::size_t i = 0; i < hz.size(); ++i) {
    const double radians = 2 * 3.141592653589793 * hz[i];
    char row[200];
    std::snprintf(row, sizeof row, "%9zu%10zu        %13.6E       %13.6E       %13.6E       %13.6E       %13.6E\n",
                  i + 1, i + 1, radians * radians, radians, hz[i], 1.0, radians * radians);
    text += row;
  }
  return text;
}

inline const std::string kEndOfJob = "1                                        * * * END OF JOB * * *\n";

}  // namespace vandorak::f06_fixtures
