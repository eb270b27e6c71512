# The release's date, set once with the version in CMakeLists.txt
# (QVXFER_RELEASE_DATE, YYYY-MM-DD), in each form that something shows:
#   QVXFER_RELEASE_YEAR           2026 (the manual's copyright)
#   QVXFER_RELEASE_MONTH          December 2026 (the tool's release line)
#   QVXFER_RELEASE_CHANGELOG_DATE Wed, 16 Dec 2026 12:00:00 +0000 (the
#                                 Debian changelog's RFC 5322 date)
# The manual's header takes QVXFER_RELEASE_DATE as it is.
if(NOT QVXFER_RELEASE_DATE MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
  message(FATAL_ERROR "QVXFER_RELEASE_DATE must be YYYY-MM-DD, not '${QVXFER_RELEASE_DATE}'")
endif()
set(QVXFER_RELEASE_YEAR ${CMAKE_MATCH_1})
# Days from 1970-01-01 to the date (Howard Hinnant's days_from_civil), so
# that string(TIMESTAMP) can name its weekday and month: CMake has no
# other calendar.
math(EXPR qvxfer_y "${CMAKE_MATCH_1}")
math(EXPR qvxfer_m "${CMAKE_MATCH_2}")  # math() reads 08 and 09 as decimal too
math(EXPR qvxfer_d "${CMAKE_MATCH_3}")
if(qvxfer_m LESS_EQUAL 2)
  math(EXPR qvxfer_y "${qvxfer_y} - 1")
  math(EXPR qvxfer_mp "${qvxfer_m} + 9")
else()
  math(EXPR qvxfer_mp "${qvxfer_m} - 3")
endif()
math(EXPR qvxfer_era "${qvxfer_y} / 400")
math(EXPR qvxfer_yoe "${qvxfer_y} - ${qvxfer_era} * 400")
math(EXPR qvxfer_doy "(153 * ${qvxfer_mp} + 2) / 5 + ${qvxfer_d} - 1")
math(EXPR qvxfer_doe "${qvxfer_yoe} * 365 + ${qvxfer_yoe} / 4 - ${qvxfer_yoe} / 100 + ${qvxfer_doy}")
math(EXPR qvxfer_noon "(${qvxfer_era} * 146097 + ${qvxfer_doe} - 719468) * 86400 + 43200")

# string(TIMESTAMP) formats SOURCE_DATE_EPOCH when it is set: the release's
# noon, for this once.
set(qvxfer_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${qvxfer_noon})
string(TIMESTAMP QVXFER_RELEASE_MONTH "%B %Y" UTC)
string(TIMESTAMP QVXFER_RELEASE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP qvxfer_check "%Y-%m-%d" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${qvxfer_saved_epoch}")
if(NOT qvxfer_check STREQUAL QVXFER_RELEASE_DATE)
  message(FATAL_ERROR "QVXFER_RELEASE_DATE ${QVXFER_RELEASE_DATE} is not a date of the calendar")
endif()
