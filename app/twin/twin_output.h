// SPDX-License-Identifier: MIT
// The twin's -o: the last response's body written to a file as it arrives.
#pragma once

#include <string>

#include "app/core/hopobserver.h"

namespace hopcheck {

// Watches a chain's hops and writes the body of every response that is not a followed
// redirect to the file, each such response's body in place of the one before, as its pieces
// are counted (the chain runs with its bodies counted, not kept). "-" is standard output.
class TBodyFile : public THopObserver {
public:
    TBodyFile(std::string Path, bool AllRedirects) : path_(std::move(Path)), allRedirects_(AllRedirects) {}
    ~TBodyFile() override;
    TBodyFile(const TBodyFile&) = delete;
    TBodyFile& operator=(const TBodyFile&) = delete;

    // Creates (or empties) the file; false with Problem() set when it cannot be.
    bool Open();
    // False once a write or the close failed; Problem() then says why.
    bool Close();
    const std::string& Problem() const { return problem_; }
    const std::string& Path() const { return path_; }

    void BeginHop(THTTPSend& Client, const std::string& Url) override;
    void ClientStep(THTTPSend& Client, THttpStep Step) override;
    void EndHop(THTTPSend& Client, bool Ok, const TRedirectDecision& Redirect) override;

private:
    // Empties the file for the body of a new response.
    void Restart();
    void Write(const char* Data, size_t Size);
    void Failed(const std::string& What);

    std::string path_;
    bool allRedirects_;
    int fd_ = -1;
    bool writing_ = false;  // this hop's body goes to the file
    std::string problem_;
};

}  // namespace hopcheck
