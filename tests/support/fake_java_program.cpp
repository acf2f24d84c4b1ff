// A `java` that is a program of its own, as a runtime's is: it runs the fake runtime's script
// kept beside it as "<its own path>.sh" with its arguments.
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  char self[PATH_MAX];
  const auto n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 127;
  std::string script(self, static_cast<std::size_t>(n));
  script += ".sh";
  std::vector<char*> args{const_cast<char*>("/bin/sh"), script.data()};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execv("/bin/sh", args.data());
  return 127;
}
