// Velkaro trends, the timeline: CPU, memory, network and disk lanes on one time axis, drawn on a
// canvas from a /api/history reply. Pointing at a moment (hover, or a tap on a touch screen) shows
// its time, its values and the busiest programs of that moment. A day's reply carries each minute's
// minimum and maximum: they are drawn as a band around the mean and named in the tip.
'use strict';

const TIMELINE_LANES = [
    { title: 'CPU', percent: true, lines: [{ label: 'CPU', colour: '#3498db', series: ['cpu'] }] },
    { title: '内存', percent: true, lines: [{ label: '内存', colour: '#2ecc71', series: ['memory.percent'] }] },
    { title: '网络', lines: [{ label: '接收', colour: '#9b59b6', series: ['net.rx'] },
                             { label: '发送', colour: '#1abc9c', series: ['net.tx'] }] },
    { title: '磁盘', lines: [{ label: '读取', colour: '#f39c12', perDevice: 'disk.read' },
                             { label: '写入', colour: '#e74c3c', perDevice: 'disk.write' }] }
];
const TIMELINE_BUSIEST = [['cpu', 'CPU', formatShare], ['memory', '内存', formatBytes], ['io', '读写', formatRate]];
const TIMELINE_PAD = { left: 8, right: 8, top: 4, axis: 18 };

const timeline = {
    reply: null,
    lanes: [],      // per lane, per line: { values, min, max } over the reply's points
    pinned: null    // the time of the moment pointed at, kept across refreshes
};

// The values of one line: a named series, or the sum over the devices of a kind (the disks).
function lineOf(reply, line, part) {
    const names = line.series ?? devicesOf(reply, line.perDevice).map(device => seriesNamed(reply, line.perDevice, device));
    return names.length === 1 ? seriesOf(reply, names[0], part) : sumOf(reply, names, part);
}

function timelineLanes(reply) {
    const day = reply.min !== undefined && reply.max !== undefined;
    return TIMELINE_LANES.map(lane => lane.lines.map(line => ({
        values: lineOf(reply, line, 'series'),
        min: day ? lineOf(reply, line, 'min') : null,
        max: day ? lineOf(reply, line, 'max') : null
    })));
}

function drawTimeline(reply) {
    timeline.reply = reply;
    timeline.lanes = timelineLanes(reply);
    const canvas = document.getElementById('timelineCanvas');
    const empty = document.getElementById('timelineEmpty');
    empty.hidden = reply.time.length > 0;
    paintTimeline(canvas);
    canvas.dataset.points = String(reply.time.length);
    if (timeline.pinned !== null) {
        showMoment(timeline.pinned);
    }
}

function laneHeight() {
    return window.innerWidth >= 768 ? 72 : 60;
}

function paintTimeline(canvas) {
    const width = canvas.parentElement.clientWidth;
    const height = TIMELINE_LANES.length * laneHeight() + TIMELINE_PAD.axis;
    const ratio = window.devicePixelRatio || 1;
    if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
        canvas.width = Math.round(width * ratio);
        canvas.height = Math.round(height * ratio);
        canvas.style.height = height + 'px';
    }
    const context = canvas.getContext('2d');
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, width, height);
    const reply = timeline.reply;
    if (!reply || reply.time.length === 0) {
        return;
    }
    const x = timeScale(reply, width);
    TIMELINE_LANES.forEach((lane, index) => paintLane(context, lane, timeline.lanes[index], reply, x,
                                                     index * laneHeight(), width));
    paintAxis(context, reply, x, height, width);
}

// Milliseconds since 1970 to canvas x; a single point stands in the middle.
function timeScale(reply, width) {
    const first = reply.time[0];
    const span = reply.time[reply.time.length - 1] - first;
    const plot = width - TIMELINE_PAD.left - TIMELINE_PAD.right;
    return time => TIMELINE_PAD.left + (span > 0 ? (time - first) / span * plot : plot / 2);
}

function laneTop(lines, percent) {
    let top = percent ? 100 : 0;
    for (const line of lines) {
        for (const values of [line.values, line.max]) {
            for (const value of values ?? []) {
                if (typeof value === 'number' && value > top) top = value;
            }
        }
    }
    return top > 0 ? top : 1;
}

function paintLane(context, lane, lines, reply, x, top, width) {
    const height = laneHeight();
    const plotTop = top + TIMELINE_PAD.top + 14;
    const plotHeight = height - TIMELINE_PAD.top - 18;
    const peak = laneTop(lines, lane.percent);
    const y = value => plotTop + plotHeight - Math.min(value / peak, 1) * plotHeight;

    context.fillStyle = '#f8f9fa';
    context.fillRect(TIMELINE_PAD.left, plotTop, width - TIMELINE_PAD.left - TIMELINE_PAD.right, plotHeight);
    context.font = '11px "Segoe UI", "Microsoft YaHei", Arial, sans-serif';
    context.textBaseline = 'top';
    context.fillStyle = '#2c3e50';
    context.fillText(lane.title, TIMELINE_PAD.left, top + TIMELINE_PAD.top);
    if (lane.lines.length > 1) {
        // Which colour is which: each line's label in its colour after the title.
        let legend = TIMELINE_PAD.left + context.measureText(lane.title).width + 10;
        for (const line of lane.lines) {
            context.fillStyle = line.colour;
            context.fillText('● ' + line.label, legend, top + TIMELINE_PAD.top);
            legend += context.measureText('● ' + line.label).width + 8;
        }
    }
    context.fillStyle = '#7f8c8d';
    const scale = lane.percent ? formatShare(peak).replace('.0%', '%') : formatRate(peak);
    context.textAlign = 'right';
    context.fillText(scale, width - TIMELINE_PAD.right, top + TIMELINE_PAD.top);
    context.textAlign = 'left';

    const gap = gapAfter(reply);
    lane.lines.forEach((line, index) => {
        const { values, min, max } = lines[index];
        if (!values) return;
        if (min && max) {
            context.fillStyle = line.colour + '33';
            for (const run of runsOf(reply, [min, max], gap)) {
                context.beginPath();
                run.forEach(i => context.lineTo(x(reply.time[i]), y(max[i])));
                [...run].reverse().forEach(i => context.lineTo(x(reply.time[i]), y(min[i])));
                context.closePath();
                context.fill();
            }
        }
        context.strokeStyle = line.colour;
        context.fillStyle = line.colour;
        context.lineWidth = 1.5;
        for (const run of runsOf(reply, [values], gap)) {
            if (run.length === 1) {
                context.fillRect(x(reply.time[run[0]]) - 1, y(values[run[0]]) - 1, 2, 2);
                continue;
            }
            context.beginPath();
            run.forEach(i => context.lineTo(x(reply.time[i]), y(values[i])));
            context.stroke();
        }
    });
}

// A pause of the sampler longer than this is drawn as a gap, not a straight line across it.
function gapAfter(reply) {
    return 2.5 * (reply.step || 3) * 1000;
}

// The points' indices in runs where every given series has a value and no pause lies between.
function runsOf(reply, columns, gap) {
    const runs = [];
    let run = [];
    for (let i = 0; i < reply.time.length; i++) {
        const known = columns.every(column => typeof column[i] === 'number');
        if (!known || (run.length > 0 && reply.time[i] - reply.time[run[run.length - 1]] > gap)) {
            if (run.length > 0) runs.push(run);
            run = [];
        }
        if (known) run.push(i);
    }
    if (run.length > 0) runs.push(run);
    return runs;
}

function paintAxis(context, reply, x, height, width) {
    const withSeconds = reply.step < 60;
    const first = reply.time[0];
    const last = reply.time[reply.time.length - 1];
    context.fillStyle = '#7f8c8d';
    context.textBaseline = 'bottom';
    const marks = [[first, 'left'], [(first + last) / 2, 'center'], [last, 'right']];
    for (const [time, align] of first === last ? [[first, 'center']] : marks) {
        context.textAlign = align;
        context.fillText(formatMoment(time, withSeconds), Math.min(Math.max(x(time), 0), width), height - 2);
    }
    context.textAlign = 'left';
}

// The point nearest to canvas x.
function pointAt(reply, offsetX, width) {
    const x = timeScale(reply, width);
    let best = 0;
    for (let i = 1; i < reply.time.length; i++) {
        if (Math.abs(x(reply.time[i]) - offsetX) < Math.abs(x(reply.time[best]) - offsetX)) best = i;
    }
    return best;
}

function showMoment(time) {
    const reply = timeline.reply;
    const index = reply ? reply.time.indexOf(time) : -1;
    if (index < 0) {
        hideMoment();
        return;
    }
    timeline.pinned = time;
    const canvas = document.getElementById('timelineCanvas');
    const cursor = document.getElementById('timelineCursor');
    const left = timeScale(reply, canvas.clientWidth)(time);
    cursor.style.left = left + 'px';
    cursor.style.height = TIMELINE_LANES.length * laneHeight() + 'px';
    cursor.hidden = false;
    const tip = document.getElementById('timelineTip');
    tip.replaceChildren(...momentLines(reply, index));
    tip.hidden = false;
    placeTip(tip, left, canvas.clientWidth);
}

function hideMoment() {
    timeline.pinned = null;
    document.getElementById('timelineCursor').hidden = true;
    document.getElementById('timelineTip').hidden = true;
}

// Beside the cursor, on the side with more room; on a narrow screen the tip sits below the chart.
function placeTip(tip, left, width) {
    if (getComputedStyle(tip).position !== 'absolute') {
        tip.style.left = '';
        return;
    }
    const tipWidth = tip.offsetWidth;
    const wanted = left < width / 2 ? left + 12 : left - 12 - tipWidth;
    tip.style.left = Math.max(0, Math.min(wanted, width - tipWidth)) + 'px';
}

// Names of programs are data, never markup: every text goes in as a text node.
function momentLines(reply, index) {
    const day = reply.min !== undefined;
    const heading = document.createElement('strong');
    heading.className = 'timeline-time';
    heading.textContent = formatMoment(reply.time[index], !day);
    const lines = [heading];
    TIMELINE_LANES.forEach((lane, laneIndex) => {
        const parts = lane.lines.map((line, lineIndex) => {
            const { values, min, max } = timeline.lanes[laneIndex][lineIndex];
            const format = lane.percent ? formatShare : formatRate;
            const value = values ? format(values[index]) : '-';
            const label = lane.lines.length > 1 ? line.label + ' ' : '';
            if (day && max && typeof max[index] === 'number') {
                return `${label}均值 ${value} · 最高 ${format(max[index])} · 最低 ${format(min?.[index])}`;
            }
            return label + value;
        });
        if (lane.title === '内存') {
            const used = seriesOf(reply, 'memory.used');
            if (used && typeof used[index] === 'number') parts.push(formatBytes(used[index]));
        }
        lines.push(tipLine('timeline-value', lane.title, parts.join(' · ')));
    });
    const busiest = reply.busiest?.[index];
    if (busiest) {
        for (const [key, title, format] of TIMELINE_BUSIEST) {
            const programs = (busiest[key] ?? []).map(([name, pid, figure]) => `${name} (${pid}) ${format(figure)}`);
            if (programs.length > 0) lines.push(tipLine('timeline-busiest', '最忙 ' + title, programs.join(', ')));
        }
    }
    return lines;
}

function tipLine(className, title, text) {
    const line = document.createElement('div');
    line.className = className;
    const label = document.createElement('span');
    label.className = 'timeline-label';
    label.textContent = title;
    line.append(label, ' ' + text);
    return line;
}

function startTimeline() {
    const canvas = document.getElementById('timelineCanvas');
    const point = event => {
        if (!timeline.reply || timeline.reply.time.length === 0) return;
        const index = pointAt(timeline.reply, event.offsetX, canvas.clientWidth);
        showMoment(timeline.reply.time[index]);
    };
    canvas.addEventListener('pointermove', point);
    canvas.addEventListener('pointerdown', point);
    // A mouse that leaves lets go; a finger's tap stays shown until a tap elsewhere.
    canvas.addEventListener('pointerleave', event => {
        if (event.pointerType === 'mouse') hideMoment();
    });
    document.addEventListener('pointerdown', event => {
        if (event.target !== canvas && !document.getElementById('timelineTip').contains(event.target)) hideMoment();
    });
    window.addEventListener('resize', () => {
        paintTimeline(canvas);
        if (timeline.pinned !== null) showMoment(timeline.pinned);
    });
}
