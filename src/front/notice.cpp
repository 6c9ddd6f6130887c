#include "front/notice.hpp"

namespace tonvira::notice {

std::string words(const std::vector<std::string>& viewers) {
    switch (viewers.size()) {
        case 0:
            return {};
        case 1:
            return viewers[0] + " is viewing this screen";
        case 2:
            // Two that go by the same name ("Someone", say) are counted.
            if (viewers[0] != viewers[1])
                return viewers[0] + " and " + viewers[1] + " are viewing this screen";
            [[fallthrough]];
        default:
            return std::to_string(viewers.size()) + " people are viewing this screen";
    }
}

Step Rule::next(bool viewing, const std::string& body, bool shown, Clock::time_point now) {
    if (!viewing) {
        if (!up_) return Step::None;
        if (!ended_) ended_ = now;
        if (now - *ended_ < linger_) return Step::None;
        up_ = false;
        dismissed_ = false;
        ended_.reset();
        return Step::Withdraw;
    }
    ended_.reset();
    if (!up_) {
        up_ = true;
        body_ = body;
        return Step::Raise;
    }
    // A dismissed notice stays away until the viewing ends and starts anew.
    if (!shown) dismissed_ = true;
    if (dismissed_ || body == body_) return Step::None;
    body_ = body;
    return Step::Update;
}

}  // namespace tonvira::notice
