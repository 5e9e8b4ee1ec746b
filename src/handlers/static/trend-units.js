// Velkaro trends: reading a /api/history reply (its series by name, its devices) and the section's
// units. Pure functions, shared by the current figures (trends.js) and the timeline (timeline.js).
'use strict';

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB'];

// Bytes in the largest unit below 1024 of it, as the cards write sizes; GB stays the largest.
function formatSize(bytes) {
    if (typeof bytes !== 'number') {
        return '-';
    }
    let value = Math.max(bytes, 0);
    let unit = 0;
    while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
        value /= 1024;
        unit++;
    }
    return parseFloat(value.toFixed(value >= 100 || unit === 0 ? 0 : 1)) + ' ' + SIZE_UNITS[unit];
}

function formatRate(bytesPerSecond) {
    return typeof bytesPerSecond === 'number' ? formatSize(bytesPerSecond) + '/s' : '-';
}

function formatShare(percent) {
    return typeof percent === 'number' ? percent.toFixed(1) + '%' : '-';
}

// The cards' thresholds: green to 50 %, yellow to 70 %, orange to 90 %, red above.
function shareColour(percent) {
    if (percent > 90) return '#e74c3c';
    if (percent > 70) return '#f39c12';
    if (percent > 50) return '#f1c40f';
    return '#2ecc71';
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

// The devices named after a prefix ("net.rx." gives the interfaces), in natural order (cpu.2 before cpu.10).
function devicesOf(reply, ...prefixes) {
    const names = new Set();
    for (const name of Object.keys(reply.series ?? {})) {
        const prefix = prefixes.find(p => name.startsWith(p));
        if (prefix && name.length > prefix.length) {
            names.add(name.slice(prefix.length));
        }
    }
    return [...names].sort((a, b) => a.localeCompare(b, 'en', { numeric: true }));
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
    const values = seriesOf(reply, name);
    return values && values.length > 0 ? values[values.length - 1] : null;
}
