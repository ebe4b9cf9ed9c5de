# richview demo: tclsh8.6 rich_demo.tcl LIBRARY OUTDIR ?EVENTS?
# Loads the RICH package from LIBRARY, writes a sample configuration and data
# file into OUTDIR, opens it (searching the hot channels, whose lists land in
# OUTDIR), draws the first event, scans the file and draws the occupancy map.
# Both canvases are written as PostScript after each drawing (event-det.ps,
# event-fed.ps, scan-det.ps, scan-fed.ps). Move the pointer over a canvas to
# see the status line.
#
# Environment:
#   KEP_DEMO_AUTOCLOSE close the window after that many seconds

if {[llength $argv] < 2} {
    puts stderr "usage: tclsh8.6 rich_demo.tcl LIBRARY OUTDIR ?EVENTS?"
    exit 2
}
lassign $argv library outdir events
if {$events eq ""} { set events 300 }
set library [file normalize $library]
set here [file dirname [file normalize [info script]]]

package require Tk
load $library Kep
source [file join $here rich_windows.tcl]
source [file join $here rich_sample.tcl]

file mkdir $outdir
cd $outdir
set config_dir [file join [pwd] config]
rich_sample_config $config_dir
set datafile [file join [pwd] sample-rich.raw]
rich_sample_data $datafile $events

wm title . "richview demo: [file tail $datafile]"
rich_build_windows
rich_bind_pointer
button .ev.tb.next -text "Next event" -command { .ev.det delete ev; .ev.fed delete ev; set ::rich_status [evplot .ev.det $rich_mag .ev.fed] }
pack .ev.tb.next -side right

proc write_canvases {prefix} {
    foreach {canvas name} {.ev.det det .ev.fed fed} {
        set out [file join [pwd] $prefix-$name.ps]
        $canvas postscript -file $out
        puts "demo: wrote $out"
    }
}

evinit .ev.det .ev.fed $rich_mag
set evhot 1
evopen $datafile
set evmask 1
set rich_status [evplot .ev.det $rich_mag .ev.fed]
update
puts "demo: $rich_status"
write_canvases event

.ev.det delete ev
.ev.fed delete ev
.ev.det delete te
evscan
set evnorm 0    ;# full scale: the busiest channel
set rich_status [evscanplot .ev.det $rich_mag 100 .ev.fed]
update
puts "demo: $rich_status"
write_canvases scan

if {[info exists env(KEP_DEMO_AUTOCLOSE)] && [string is double -strict $env(KEP_DEMO_AUTOCLOSE)]} {
    puts "demo: closing in $env(KEP_DEMO_AUTOCLOSE) s"
    after [expr {int($env(KEP_DEMO_AUTOCLOSE) * 1000)}] {evclose; exit 0}
}
vwait forever
