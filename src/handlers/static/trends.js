// Velkaro trends section: on the page's refresh cycle (refresh.js), the current figures per processor, interface
// and disk (the newest point of the server's history) and the timeline of the chosen range. Only the
// 5-minute reply is asked every cycle; the hour (1,200 points, dear to write and gzip) is asked
// again every 30 s, and between those its timeline takes in the newest 5-minute points; the day
// is asked each minute, its step. The current figures come from the
// 5-minute reply. Nothing here touches the cards above.
'use strict';

const TREND_REASK_AFTER = { '5m': 0, '1h': 30000, '24h': 60000 };
const TREND_RANGE_NAMES = { '5m': '5分钟', '1h': '1小时', '24h': '24小时' };

const trendView = {
    range: '5m',
    longer: null,         // the last reply of the chosen range when it is not 5m, and when it was asked
    longerAskedAt: -Infinity,
    asked: 0,             // updates started and shown, so that a slow old answer never covers a newer one
    shown: 0
};

async function updateTrends() {
    const ticket = ++trendView.asked;
    const range = trendView.range;
    const summary = document.getElementById('trendsSummary');
    const due = range !== '5m' && Date.now() - trendView.longerAskedAt >= TREND_REASK_AFTER[range];
    if (due) {
        trendView.longerAskedAt = Date.now(); // now, not at the answer: a slow one is not asked twice
    }
    try {
        // The first cycle shows the reply the charts were filled from (history.js), not a second one.
        const live = ticket === 1 ? historyAtOpen : fetchHistory('5m');
        const [recent, longer] = await Promise.all([live, due ? fetchHistory(range) : null]);
        if (ticket < trendView.shown || range !== trendView.range) {
            return;
        }
        trendView.shown = ticket;
        if (longer) {
            trendView.longer = longer;
        }
        showCurrentFigures(recent);
        const drawn = range === '5m' ? recent : range === '1h' ? hourWithRecent(trendView.longer, recent) : trendView.longer;
        drawTimeline(drawn);
        summary.textContent = trendSummary(drawn);
    } catch (error) {
        console.error('Trends:', error);
        if (range === trendView.range) {
            summary.textContent = '历史数据更新失败';
            if (due) trendView.longerAskedAt = -Infinity; // asked again next cycle
        }
    }
}

// The hour between its refetches, brought up to the newest 5-minute points: both are 3 s apart, so
// the newer points are appended (a series the hour lacks has nulls before them, one it has and they
// lack nulls after) and those more than an hour before the newest dropped, as the server drops them.
function hourWithRecent(hour, recent) {
    const newest = hour.time.length > 0 ? hour.time[hour.time.length - 1] : -Infinity;
    const from = recent.time.findIndex(time => time > newest);
    if (from < 0 || recent.step !== hour.step) {
        return hour;
    }
    const time = hour.time.concat(recent.time.slice(from));
    const first = time.findIndex(moment => moment > time[time.length - 1] - 3600 * 1000);
    const column = (reply, name, start) =>
        reply.series[name]?.slice(start) ?? new Array(reply.time.length - start).fill(null);
    const series = {};
    for (const name of new Set([...Object.keys(hour.series), ...Object.keys(recent.series)])) {
        series[name] = column(hour, name, 0).concat(column(recent, name, from)).slice(first);
    }
    return { ...hour, time: time.slice(first), series, kinds: { ...recent.kinds, ...hour.kinds },
             busiest: hour.busiest.concat(recent.busiest.slice(from)).slice(first) };
}

function trendSummary(reply) {
    if (reply.time.length === 0) {
        return '服务器刚启动, 暂无历史数据';
    }
    return `${TREND_RANGE_NAMES[reply.range] ?? reply.range} • ${reply.time.length} 个点 • 每 ${reply.step} 秒`;
}

function showCurrentFigures(reply) {
    document.getElementById('trendsCores').replaceChildren(...coreRows(reply));
    const latest = (kind, device) => latestOf(reply, seriesNamed(reply, kind, device));
    document.getElementById('trendsInterfaces').replaceChildren(...deviceRows(reply, devicesOf(reply, 'net.rx', 'net.tx'),
        device => [['↓', formatRate(latest('net.rx', device))],
                   ['↑', formatRate(latest('net.tx', device))]]));
    document.getElementById('trendsDisks').replaceChildren(...deviceRows(reply,
        devicesOf(reply, 'disk.read', 'disk.write', 'disk.busy'),
        device => [['读', formatRate(latest('disk.read', device))],
                   ['写', formatRate(latest('disk.write', device))],
                   ['繁忙', formatShare(latest('disk.busy', device))]]));
}

function placeholder(reply) {
    const line = document.createElement('div');
    line.className = 'trends-empty';
    line.textContent = reply.time.length === 0 ? '等待数据...' : '暂无数据';
    return line;
}

function coreRows(reply) {
    const cores = devicesOf(reply, 'cpu');
    if (cores.length === 0) {
        return [placeholder(reply)];
    }
    return cores.map(core => {
        const percent = latestOf(reply, seriesNamed(reply, 'cpu', core));
        const row = document.createElement('div');
        row.className = 'trends-core';
        const name = document.createElement('span');
        name.className = 'trends-name';
        name.textContent = 'CPU ' + core;
        const track = document.createElement('div');
        track.className = 'trends-track';
        const bar = document.createElement('div');
        bar.className = 'trends-bar';
        bar.style.width = (typeof percent === 'number' ? Math.min(Math.max(percent, 0), 100) : 0) + '%';
        bar.style.background = signalOf('usage', percent).bar[0];
        track.appendChild(bar);
        const value = document.createElement('span');
        value.className = 'trends-value';
        value.textContent = formatShare(percent);
        row.append(name, track, value);
        return row;
    });
}

// Device names are the machine's own words: text, never markup.
function deviceRows(reply, devices, figures) {
    if (devices.length === 0) {
        return [placeholder(reply)];
    }
    return devices.map(device => {
        const row = document.createElement('div');
        row.className = 'trends-device';
        const name = document.createElement('span');
        name.className = 'trends-name';
        name.textContent = device;
        row.appendChild(name);
        for (const [label, text] of figures(device)) {
            const figure = document.createElement('span');
            figure.className = 'trends-figure';
            const value = document.createElement('strong');
            value.textContent = text;
            figure.append(label + ' ', value);
            row.appendChild(figure);
        }
        return row;
    });
}

function chooseTrendRange(range) {
    trendView.range = range;
    trendView.longer = null;
    trendView.longerAskedAt = -Infinity;
    document.querySelectorAll('#trendsRanges button').forEach(button =>
        button.setAttribute('aria-pressed', String(button.dataset.range === range)));
}

function startTrends() {
    document.querySelectorAll('#trendsRanges button').forEach(button => {
        button.addEventListener('click', () => {
            if (button.dataset.range === trendView.range) return;
            chooseTrendRange(button.dataset.range);
            hideMoment();
            updateTrends();
        });
    });
    startTimeline();
    chooseTrendRange(trendView.range);
    // At once: a server that has run a while has full charts to show.
    registerRefresh('Trends', updateTrends, { now: true });
}

startTrends();
