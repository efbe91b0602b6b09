#pragma once

// What every settings and history archive shares: the archive form of
// DateTime and the conversion between objects and archive text.

#include <boost/archive/xml_wiarchive.hpp>
#include <boost/archive/xml_woarchive.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/split_free.hpp>
#include <exception>
#include <sstream>
#include <string>

#include "config/SettingsFile.h"
#include "foundation/DateTime.h"
#include "foundation/Exceptions.h"
#include "foundation/TextConversion.h"

namespace boost::serialization {

// One element "timeRaw" with the tick count.
template <class Archive>
void save(Archive& archive, const KeptoraNative::Utility::DateTime& time, unsigned int /*version*/) {
  int64_t timeRaw = time.Raw();
  archive << make_nvp("timeRaw", timeRaw);
}

template <class Archive>
void load(Archive& archive, KeptoraNative::Utility::DateTime& time, unsigned int /*version*/) {
  int64_t timeRaw = 0;
  archive >> make_nvp("timeRaw", timeRaw);
  time = KeptoraNative::Utility::DateTime(timeRaw);
}

}  // namespace boost::serialization

BOOST_SERIALIZATION_SPLIT_FREE(KeptoraNative::Utility::DateTime)

namespace KeptoraNative {

// Serialises `object` under the root element `rootName` into archive text.
// `*complete` is false when serialisation failed part way; the text holds
// what was written until then.
template <class T>
std::wstring ToArchiveText(const T& object, const char* rootName, bool* complete) {
  std::wostringstream stream;
  *complete = true;
  try {
    boost::archive::xml_woarchive archive(stream);
    archive << boost::serialization::make_nvp(rootName, object);
  } catch (const std::exception&) {
    *complete = false;
  }
  return stream.str();
}

// Why the lists in archive text cannot be what they claim: a "count" that
// more items than the text after it could hold would have the reader
// allocate for them before finding out. "" when every count fits.
std::wstring ArchiveCountProblem(const std::wstring& text);

// The reader's complaint in words for the user; it appends the C library's
// last error to stream errors, which has nothing to do with the archive.
std::wstring ArchiveFailureText(const std::string& what);

// Fills `object` from archive text with the root element `rootName`.
// Raises OstrelException(reason) when the text cannot be parsed.
template <class T>
void ParseArchiveText(const std::wstring& text, const char* rootName, T& object) {
  std::wstring problem = ArchiveCountProblem(text);
  if (!problem.empty()) throw OstrelException(problem);
  try {
    std::wistringstream stream(text);
    boost::archive::xml_wiarchive archive(stream);
    archive >> boost::serialization::make_nvp(rootName, object);
    // The root element is all there is to read. The reader would look for
    // the archive's own end when it is destroyed, where a failure ends the
    // process (a file without it, or a root that ended early); a failed
    // stream makes it skip that look.
    stream.setstate(std::ios::failbit);
  } catch (const std::exception& e) {
    throw OstrelException(L"the archive cannot be read: " + ArchiveFailureText(e.what()));
  }
}

// As ParseArchiveText, raising OstrelException(`errorText` + "\n" + reason).
template <class T>
void FromArchiveText(const std::wstring& text, const char* rootName, T& object, const wchar_t* errorText) {
  try {
    ParseArchiveText(text, rootName, object);
  } catch (const OstrelException& e) {
    throw OstrelException(std::wstring(errorText) + L"\n" + e.Message());
  }
}

// Writes `object` as a settings file (see WriteSettingsFile).
template <class T>
void SaveSettingsArchive(const T& object, const char* rootName, const std::wstring& path,
                         Platform::FileSystem& fileSystem) {
  bool complete = false;
  std::wstring text = ToArchiveText(object, rootName, &complete);
  WriteSettingsFile(path, text, complete, fileSystem);
}

// Fills `object` from a settings file with recovery from its last good
// copy (see LoadSettingsFileRecovering); `object` is replaced only by a
// complete load. Returns the recovery report, "" for a clean load.
template <class T>
std::wstring LoadSettingsArchive(T& object, const char* rootName, const std::wstring& path,
                                 Platform::FileSystem& fileSystem) {
  return LoadSettingsFileRecovering(path, fileSystem, [&](const std::wstring& text) {
    T fresh(object);
    ParseArchiveText(text, rootName, fresh);
    object = fresh;
  });
}

}  // namespace KeptoraNative
