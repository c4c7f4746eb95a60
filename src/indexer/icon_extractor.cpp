/*
 * Turns a file name into the icon category of its extension by a linear search through a fixed
 * table. Directories skip the table, and an extension it does not hold gives "file", the same
 * answer as .txt.
 */
#include "indexer/icon_extractor.h"

#include <array>

#include "indexer/path_style.h"
#include "indexer/text.h"

namespace quorvane::indexer {
namespace {

struct Category {
  std::string_view extension;
  std::string_view category;
};

// Extensions are lower-case and keep their dot, to match the lower-cased extension of the name.
// The array size must equal the number of rows: a left-over element would hold two empty strings
// and match an empty extension before the fallback is reached.
constexpr std::array<Category, 48> kCategories{{
    {".exe", "executable"}, {".dll", "executable"},  {".txt", "file"},    {".pdf", "pdf"},
    {".doc", "doc"},        {".docx", "doc"},        {".xls", "excel"},   {".xlsx", "excel"},
    {".ppt", "powerpoint"}, {".pptx", "powerpoint"}, {".jpg", "image"},   {".jpeg", "image"},
    {".png", "image"},      {".gif", "image"},       {".bmp", "image"},   {".svg", "image"},
    {".mp3", "audio"},      {".wav", "audio"},       {".mp4", "video"},   {".avi", "video"},
    {".mkv", "video"},      {".zip", "archive"},     {".rar", "archive"}, {".7z", "archive"},
    {".tar", "archive"},    {".gz", "archive"},      {".js", "code"},     {".ts", "code"},
    {".jsx", "code"},       {".tsx", "code"},        {".py", "code"},     {".go", "code"},
    {".rs", "code"},        {".c", "code"},          {".cpp", "code"},    {".h", "code"},
    {".java", "code"},      {".cs", "code"},         {".php", "code"},    {".rb", "code"},
    {".html", "web"},       {".css", "web"},         {".scss", "web"},    {".json", "data"},
    {".xml", "data"},       {".yaml", "data"},       {".yml", "data"},    {".md", "markdown"},
}};

}  // namespace

std::string GetFileExtensionIcon(std::string_view name, bool isDir) {
  if (isDir) return "folder";
  // No category extension holds a separator, so the stricter Windows rule for where
  // an extension stops gives the same category under every path style.
  static const PathStyle kStyle = PathStyle::Windows();
  // REPORT.PDF yields .PDF, then .pdf, which finds "pdf".
  const std::string ext = LowerText(kStyle.Extension(name));
  for (const Category& c : kCategories) {
    if (c.extension == ext) return std::string(c.category);
  }
  return "file";
}

}  // namespace quorvane::indexer
