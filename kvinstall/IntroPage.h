#pragma once
// Status: the first page of the administrator sheet. Shows the filtering service's state and its
// three conversation counters, refreshed every second, and starts, stops and restarts it.
#include "ui/PropertyPage.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace kvinstall {

class CIntroPage : public ui::CPropertyPage {
public:
    static constexpr int StateId = 1017;
    static constexpr int StartId = 1014;
    static constexpr int StopId = 1015;
    static constexpr int RestartId = 1016;
    static constexpr int AboutId = 1018;
    static constexpr int NetUpdateId = 1020;
    static constexpr int WaitingId = 1027;
    static constexpr int ProcessingId = 1028;
    static constexpr int DoneId = 1029;
    static constexpr int RefreshTimer = 1;
    static constexpr int RefreshIntervalMs = 1000;
    // How long Restart waits for the stop before it asks for the start.
    static constexpr std::chrono::seconds RestartStopLimit{20};

    CIntroPage();

    void RefreshServiceState();
    void ReadCounters();
    void OnStart();
    void OnStop();
    void OnRestart();
    void OnAbout();
    void OnNetUpdate();

protected:
    void BuildControls() override;
    void OnInitDialog() override;
    void OnTimer(int id) override;

private:
    // A refresh that cannot reach the service is reported once; the same failure again stays
    // silent until a refresh succeeds or fails differently, so the timer piles up no boxes.
    void ReportRefreshFailure(const std::string& caption, std::uint32_t code);
    void ShowCounts();

    std::recursive_mutex lock_;
    std::int32_t waiting_ = 0;
    std::int32_t processing_ = 0;
    std::int32_t done_ = 0;
    std::string lastFailureCaption_;
    std::uint32_t lastFailureCode_ = 0;
};

} // namespace kvinstall
