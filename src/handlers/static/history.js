// Velkaro dashboard: asks the server's history (for this file and trends.js) and fills the three
// charts from it at open, so that they do not start empty; from then on script.js adds a bar per
// snapshot as before.
'use strict';

// One reply of the server's history; one without its time array is refused as a failed one is.
async function fetchHistory(range) {
    const response = await fetch('/api/history?range=' + range);
    if (!response.ok) {
        throw new Error('网络响应不正常');
    }
    const reply = await response.json();
    if (!Array.isArray(reply.time)) {
        throw new Error('历史数据格式不对');
    }
    return reply;
}

// The last five minutes, asked once at open: the charts' first fill and the trends' first cycle.
const historyAtOpen = fetchHistory('5m');

async function fillChartsFromHistory() {
    let history;
    try {
        history = await historyAtOpen;
    } catch (error) {
        return; // the charts then fill as they always did
    }
    const points = history.time.length;
    const series = name => history.series[name] || new Array(points).fill(null);
    const cpu = series('cpu');
    const memory = series('memory.percent');
    const disk = series('disk.system');
    // The history's points that came before the first snapshot this page drew, oldest first.
    const firstLive = historyData.cpu.length > 0 ? performance.timeOrigin + chartStartedAt : Infinity;
    const earlier = { cpu: [], memory: [], disk: [] };
    for (let i = 0; i < points; i++) {
        if (history.time[i] >= firstLive || cpu[i] === null || memory[i] === null || disk[i] === null) {
            continue;
        }
        earlier.cpu.push(cpu[i]);
        earlier.memory.push(memory[i]);
        earlier.disk.push(disk[i]);
    }
    for (const key of ['cpu', 'memory', 'disk']) {
        historyData[key].unshift(...earlier[key]);
        historyData[key].splice(0, Math.max(0, historyData[key].length - MAX_HISTORY));
    }
    updateCharts();
}

// When the first snapshot of this page was asked for, on the page's clock.
const chartStartedAt = performance.now();
fillChartsFromHistory();
