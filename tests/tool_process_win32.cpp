// Starting a process on Windows, for the tests' runs of the tool.
#include <windows.h>

#include <map>

#include "tool_runner.h"

namespace {

std::wstring wide(const std::string &utf8) {
  if (utf8.empty()) return L"";
  int count = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), nullptr, 0);
  std::wstring out((size_t)count, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), out.data(), count);
  return out;
}

// One argument as the C runtime's parser takes it back: quoted, with the
// backslashes before a quote doubled.
void append_quoted(std::wstring *line, const std::wstring &argument) {
  line->push_back(L'"');
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line->append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line->push_back(c);
  }
  line->append(2 * backslashes, L'\\');
  line->push_back(L'"');
}

// The caller's variables, changed as asked, as the block CreateProcessW takes.
std::wstring environment_block(const std::vector<std::string> &changes) {
  std::map<std::wstring, std::wstring> variables;
  wchar_t *all = GetEnvironmentStringsW();
  for (const wchar_t *at = all; *at != 0; at += wcslen(at) + 1) {
    std::wstring entry = at;
    size_t equals = entry.find(L'=', 1);  // "=C:=C:\..." names start with '='
    if (equals != std::wstring::npos) variables[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  FreeEnvironmentStringsW(all);
  for (std::string change : changes) {
    // Wine names files on Linux in the character set of the locale, and
    // plain C holds no letter beyond ASCII; for the language C.UTF-8 is C.
    if (change == "LC_ALL=C") change = "LC_ALL=C.UTF-8";
    size_t equals = change.find('=');
    if (equals == std::string::npos) variables.erase(wide(change));
    else variables[wide(change.substr(0, equals))] = wide(change.substr(equals + 1));
  }
  std::wstring block;
  for (const auto &[name, value] : variables) block += name + L"=" + value + L'\0';
  block.push_back(L'\0');
  return block;
}

// A console program's text output ends its lines with "\r\n" here; the
// tests compare lines as on POSIX.
std::string without_carriage_returns(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out.push_back(text[i]);
  return out;
}

HANDLE inheritable(const std::string &path, bool write) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
  return CreateFileW(wide(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &attributes, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ToolResult run_process(const std::vector<std::string> &args, const ProcessSetup &setup) {
  std::string temp = make_temp_dir();
  std::string out_path = temp + "/out", err_path = temp + "/err", in_path = temp + "/in";
  write_whole_file(in_path, setup.input);
  HANDLE in = inheritable(in_path, false), out = inheritable(out_path, true), err = inheritable(err_path, true);
  std::wstring line;
  for (const std::string &argument : args) {
    if (!line.empty()) line.push_back(L' ');
    append_quoted(&line, wide(argument));
  }
  std::wstring environment = environment_block(setup.environment);
  std::wstring directory = wide(setup.directory);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  int exit_code = 127;
  // Under Wine a process now and then fails to start while many start and
  // end around it: a start is tried again a few times before it counts as
  // failed (127, as a shell says of a program it cannot run).
  bool started = false;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) Sleep(200);
    started = CreateProcessW(wide(args[0]).c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                             environment.data(), directory.empty() ? nullptr : directory.c_str(), &startup, &process);
  }
  if (started) {
    DWORD limit = setup.timeout_seconds != 0 ? setup.timeout_seconds * 1000 : INFINITE;
    // A run past its time ends as an alarm would end it on POSIX.
    if (WaitForSingleObject(process.hProcess, limit) == WAIT_TIMEOUT) {
      TerminateProcess(process.hProcess, 128 + 14);
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    exit_code = (int)code;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  ToolResult result{exit_code, without_carriage_returns(read_whole_file(out_path)),
                    without_carriage_returns(read_whole_file(err_path))};
  remove_tree(temp);
  return result;
}
