#include "media_fixture.h"

#include "media/profiles.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace vantrel::test {

TempDir::TempDir()
{
    char pattern[] = "/tmp/vantrel-test-XXXXXX";
    path_ = mkdtemp(pattern);
}

TempDir::~TempDir()
{
    run("chmod -R u+w " + quote(path_) + " 2>/dev/null; rm -rf " + quote(path_));
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

int countEntries(const std::string& folder, bool hiddenOnly)
{
    int n = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && (!hiddenOnly || name[0] == '.'))
                ++n;
        }
        closedir(d);
    }
    return n;
}

std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string run(const std::string& command, int* status)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        if (status)
            *status = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    const int st = pclose(p);
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

bool makeMedia(const std::string& args, const std::string& output)
{
    int status = 0;
    run("ffmpeg -nostdin -v error -y " + args + " " + quote(output) + " 2>&1", &status);
    return status == 0;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

static std::vector<std::map<std::string, std::string>> sections(const std::string& text, const std::string& name)
{
    std::vector<std::map<std::string, std::string>> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "[" + name + "]")
            result.emplace_back();
        else if (!result.empty() && line.find('=') != std::string::npos && line[0] != '[')
            result.back()[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    return result;
}

std::vector<std::map<std::string, std::string>> probeStreams(const std::string& file)
{
    return sections(run("ffprobe -v error -show_streams " + quote(file) + " 2>/dev/null"), "STREAM");
}

std::map<std::string, std::string> probeFormat(const std::string& file)
{
    auto s = sections(run("ffprobe -v error -show_format " + quote(file) + " 2>/dev/null"), "FORMAT");
    return s.empty() ? std::map<std::string, std::string>{} : s.front();
}

bool decodesCleanly(const std::string& file, int* frames)
{
    int status = 0;
    const std::string errors =
        run("ffmpeg -nostdin -v error -i " + quote(file) + " -f null - 2>&1 >/dev/null", &status);
    if (frames) {
        const std::string count = run("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                      "stream=nb_read_frames -of csv=p=0 " +
                                      quote(file) + " 2>/dev/null");
        *frames = std::atoi(count.c_str());
    }
    return status == 0 && errors.empty();
}

Conversion convert(media::TFilterGraph& graph, media::TASFWriter& writer, const std::string& input,
                   const std::string& output, int profileIndex, void (*during)(media::TFilterGraph&))
{
    using namespace media;
    Conversion result;
    std::mutex lock;
    std::condition_variable cv;
    bool pending = false;
    graph.setNotify([&] {
        std::lock_guard<std::mutex> g(lock);
        pending = true;
        cv.notify_one();
    });
    bool done = false;
    graph.OnGraphComplete = [&](TFilterGraph*, HRESULT, void*) {
        result.completed = true;
        done = true;
    };
    graph.OnDSEvent = [&](TFilterGraph*, const GraphEvent& e) {
        if (e.code == EC_ERRORABORT) {
            result.code = static_cast<HRESULT>(e.param1);
            result.message = EDirectShowException(result.code, e.text).message();
            result.stage = "run";
            done = true;
        }
    };
    writer.setProfile(profileByIndex(profileIndex)->id);
    writer.setFileName(output);
    result.stage = "render";
    try {
        graph.RenderFile(input);
        result.stage = "play";
        graph.Play();
        result.stage.clear();
    } catch (const EDirectShowException& e) {
        result.code = e.code();
        result.message = e.message();
        graph.setNotify(nullptr);
        return result;
    }
    if (during)
        during(graph);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        {
            std::unique_lock<std::mutex> g(lock);
            cv.wait_for(g, std::chrono::milliseconds(200), [&] { return pending; });
            pending = false;
        }
        graph.handleEvents();
    }
    graph.setNotify(nullptr);
    return result;
}

Conversion convert(const std::string& input, const std::string& output, int profileIndex)
{
    ActiveGraph g;
    return convert(g.graph, g.writer, input, output, profileIndex);
}

} // namespace vantrel::test
