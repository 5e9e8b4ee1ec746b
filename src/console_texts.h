#pragma once
// Everything the launcher writes to the console. Users, their scripts and log scrapers match these
// texts byte for byte: the emoji (some with a variation selector U+FE0F, most without), the
// full-width "，" and "！", the two blanks after "⏹️", the ASCII ": " before a value. Never reword,
// re-space or "fix" one; a new text goes beside them instead.
#include <string>
#include <string_view>

namespace texts {

// Standard output.
inline std::string starting() { return "🚀 Velkaro工具启动中...\n"; }
inline std::string serverAddress(std::string_view address) { return "📊 服务器地址: " + std::string(address) + "\n"; }
inline std::string started() { return "✅ 服务器启动成功！\n"; }
inline std::string howToStop() { return "⏹️  按 Ctrl+C 停止服务\n"; }
inline std::string rule() { return std::string(52, '=') + "\n\n"; }
inline std::string probeFailed(std::string_view port) { return "❌ 服务器启动失败，请检查端口 " + std::string(port) + " 是否被占用\n"; }
inline std::string probeHint() { return "💡 尝试使用其他端口或关闭占用端口的程序\n"; }

// Log lines (the log adds the time and the line feed).
inline std::string startingServer(std::string_view port) { return "🌐 启动HTTP服务器在端口 " + std::string(port) + "..."; }
inline std::string serverFailed(std::string_view error) { return "❌ 服务器启动失败: " + std::string(error); }
inline std::string browserOpening() { return "✅ 正在自动打开浏览器..."; }
inline std::string browserFailed(std::string_view error) { return "⚠️ 无法自动打开浏览器: " + std::string(error); }
inline std::string openByHand(std::string_view address) { return "📋 请手动打开浏览器访问: " + std::string(address); }
// The Windows service's own log lines (its console texts above never show there).
inline std::string serviceStopping() { return "⏹️ 收到停止请求，不再接受新连接..."; }
inline std::string serviceStopped() { return "✅ 服务已停止"; }
inline std::string serviceStoppedCut(int unfinished) {
    return "⚠️ 服务已停止，" + std::to_string(unfinished) + " 个请求未能在时限内完成";
}
// No blank after the colon: the form the embedded tree's failure has always had.
inline std::string embeddedTreeFailed(std::string_view error) { return "Failed to create sub filesystem:" + std::string(error); }

} // namespace texts
