#pragma once

// Markup characters and fixed texts of the report. The host turns the three
// markup characters into layout; every label is 19 characters long with its
// leading line feed, so that values line up in a fixed-width font.

#include <string_view>

namespace tolmark {

inline constexpr char16_t mark_section = u'\x0004';
inline constexpr char16_t mark_label = u'\x0001';
inline constexpr char16_t mark_value = u'\x0002';

inline constexpr std::u16string_view exe_header_title = u"[EXEHeader]";
inline constexpr std::u16string_view header_type_label = u"\nHeader type:      ";
inline constexpr std::u16string_view machine_label = u"\nMachine:          ";
inline constexpr std::u16string_view characteristics_label = u"\nCharacteristics:  ";

inline constexpr std::u16string_view clr_title = u"\n[.NET]";
inline constexpr std::u16string_view clr_version_label = u"\nCLR Version:      ";

inline constexpr std::u16string_view string_info_title = u"\n[StringFileInfo]";
inline constexpr std::u16string_view fixed_info_title = u"\n[FixedFileInfo]";
inline constexpr std::u16string_view file_version_label = u"\nFileVersion:      ";
inline constexpr std::u16string_view product_version_label = u"\nProductVersion:   ";

inline constexpr std::u16string_view signature_title = u"\n[SignatureInfo]";
inline constexpr std::u16string_view subject_name_label = u"\nSubject Name:     ";
inline constexpr std::u16string_view issuer_name_label = u"\nIssuer Name:      ";
inline constexpr std::u16string_view time_interval_label = u"\nTime interval:    ";

inline constexpr std::u16string_view error_text = u"some bug inside tolmark";

}  // namespace tolmark
