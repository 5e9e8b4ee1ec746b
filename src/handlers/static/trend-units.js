// Velkaro trends: reading a /api/history reply (its series by name, its devices by the reply's
// "kinds", never by taking a name apart), shares and moments
// (bytes are format.js's). Pure functions, shared by the current figures (trends.js) and the timeline
// (timeline.js).
'use strict';

function formatShare(percent) {
    return typeof percent === 'number' ? percent.toFixed(1) + '%' : '-';
}

const twoDigits = number => String(number).padStart(2, '0');

// A day's points are minutes, so the seconds would only be noise there.
function formatMoment(milliseconds, withSeconds) {
    const moment = new Date(milliseconds);
    const clock = twoDigits(moment.getHours()) + ':' + twoDigits(moment.getMinutes());
    return withSeconds ? clock + ':' + twoDigits(moment.getSeconds()) : clock;
}

// One series of the reply's `part` (series, min or max), as long as its time axis: a shorter array
// is a device that appeared later, so it is padded at the front. Null when the reply has no such series.
function seriesOf(reply, name, part = 'series') {
    const values = reply[part]?.[name];
    if (!Array.isArray(values)) {
        return null;
    }
    const points = reply.time.length;
    if (values.length >= points) {
        return values.length === points ? values : values.slice(values.length - points);
    }
    return new Array(points - values.length).fill(null).concat(values);
}

// The devices of the reply's series of these kinds ("net.rx" gives the interfaces), in natural
// order (cpu 2 before cpu 10); a kind's machine-wide series has no device and is not among them.
function devicesOf(reply, ...kinds) {
    const devices = new Set();
    for (const [name, { kind, device }] of Object.entries(reply.kinds ?? {})) {
        if (kinds.includes(kind) && device !== undefined && reply.series?.[name]) {
            devices.add(device);
        }
    }
    return [...devices].sort((a, b) => a.localeCompare(b, 'en', { numeric: true }));
}

// The name of the series of one kind and device, as the reply's "kinds" gives it; null when none.
function seriesNamed(reply, kind, device) {
    const found = Object.entries(reply.kinds ?? {}).find(([, about]) => about.kind === kind && about.device === device);
    return found ? found[0] : null;
}

// The sum of several series point by point; a point where none has a value stays null.
function sumOf(reply, names, part = 'series') {
    const columns = names.map(name => seriesOf(reply, name, part)).filter(Boolean);
    if (columns.length === 0) {
        return null;
    }
    return reply.time.map((_, i) => columns.reduce((total, column) =>
        (typeof column[i] === 'number' ? (total ?? 0) + column[i] : total), null));
}

// The latest value of a series, null when the last point has none (a device gone, a counter reset).
function latestOf(reply, name) {
    const values = name === null ? null : seriesOf(reply, name);
    return values && values.length > 0 ? values[values.length - 1] : null;
}
