#pragma once

// Markup characters and fixed texts of the report. The host turns the three
// markup characters into layout; every label is 19 characters long with its
// leading line feed, so that values line up in a fixed-width font.

namespace tolmark {

inline constexpr char16_t mark_section = u'\x0004';
inline constexpr char16_t mark_label = u'\x0001';
inline constexpr char16_t mark_value = u'\x0002';

inline constexpr const char16_t* exe_header_title = u"[EXEHeader]";
inline constexpr const char16_t* header_type_label = u"\nHeader type:      ";
inline constexpr const char16_t* machine_label = u"\nMachine:          ";
inline constexpr const char16_t* characteristics_label = u"\nCharacteristics:  ";

inline constexpr const char16_t* clr_title = u"\n[.NET]";
inline constexpr const char16_t* clr_version_label = u"\nCLR Version:      ";

inline constexpr const char16_t* string_info_title = u"\n[StringFileInfo]";
inline constexpr const char16_t* fixed_info_title = u"\n[FixedFileInfo]";
inline constexpr const char16_t* file_version_label = u"\nFileVersion:      ";
inline constexpr const char16_t* product_version_label = u"\nProductVersion:   ";

inline constexpr const char16_t* signature_title = u"\n[SignatureInfo]";
inline constexpr const char16_t* subject_name_label = u"\nSubject Name:     ";
inline constexpr const char16_t* issuer_name_label = u"\nIssuer Name:      ";
inline constexpr const char16_t* time_interval_label = u"\nTime interval:    ";

inline constexpr const char16_t* error_text = u"some bug inside tolmark";

}  // namespace tolmark
