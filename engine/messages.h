#pragma once

namespace tarvelin::text {

// The program's own texts, UTF-8.
inline constexpr const char* kErrorTitle = "错误!";
inline constexpr const char* kDoneTitle = "Tarvelin!";
inline constexpr const char* kOpenFile = "请打开文件";
inline constexpr const char* kDonePrefix = "整理完毕,共";
inline constexpr const char* kDoneSuffix = "个文件";
inline constexpr const char* kNotFound = "找不到文件:";
inline constexpr const char* kFolderUnreadable = "无法读取文件夹:";
inline constexpr const char* kFailedFiles = "以下文件未能整理:";
inline constexpr const char* kMorePrefix = "……共";
inline constexpr const char* kMoreSuffix = "个";

// At most this many failures are listed one per line.
inline constexpr int kFailureLines = 20;

} // namespace tarvelin::text
