# The windows and variables that the RICH package's commands need:
#   .ev.det          detector view: 14 supermodules of 6 x 16 tube groups
#   .ev.fed          electronics view: 28 FEDs of 4 daughter boards x 16 connectors
#   .ev.tb.curev     entry showing the number of the event drawn last
#   config_dir       directory of m4wiremap.dat, m16wiremap.dat, ASD.dat and pm.dat
#   evmap evmask evhot sreset evnorm evm4norm evreverse new_scan
#                    settings read by the commands at every call
#   m4color m16color evcolor evmag tfont
#                    substituted when the commands draw, in the caller's scope
# Sourced by the demo and by the tests. The scripts pass ".ev.det", ".ev.fed"
# and the magnification rich_mag to every command that draws.

set rich_mag 2

proc rich_build_windows {} {
    global evmap evmask evhot sreset evnorm evm4norm evreverse new_scan
    global m4color m16color evcolor evmag tfont rich_mag
    set evmap 0         ;# 1: electronics view left alone, tube anode patterns turned
    set evmask 0        ;# 1: hot channels are masked before drawing and counting
    set evhot 0         ;# 1: evopen always searches the hot channels
    set sreset 1        ;# 1: evscan clears the counts of earlier scans
    set evnorm 1        ;# occupancy full scale: 1 of the scanned events, 0 of the busiest channel
    set evm4norm 0      ;# 1: M4 channels at four times the full scale
    set evreverse 0     ;# 1: dark for many hits
    set new_scan 0      ;# 0: the status line shows the channel's scan count
    set m4color #7FA7D0
    set m16color #5F8F6F
    set evcolor #FF3030
    set evmag $rich_mag
    set tfont {Helvetica 9}

    frame .ev
    frame .ev.tb
    label .ev.tb.l -text "event"
    entry .ev.tb.curev -width 8
    label .ev.tb.status -anchor w -textvariable ::rich_status
    canvas .ev.det -width [expr {347 * $rich_mag}] -height [expr {293 * $rich_mag}] \
        -background #303030 -highlightthickness 0
    canvas .ev.fed -width 283 -height 735 -background #202020 -highlightthickness 0

    pack .ev -fill both -expand 1
    pack .ev.tb -side top -fill x
    pack .ev.tb.l .ev.tb.curev -side left
    pack .ev.tb.status -side left -fill x -expand 1
    pack .ev.det -side left
    pack .ev.fed -side left -fill y
}

# The status line follows the pointer on both canvases.
proc rich_bind_pointer {} {
    bind .ev.det <Motion> {set ::rich_status [evstatl 0 %x %y $::rich_mag]}
    bind .ev.fed <Motion> {set ::rich_status [evstatl 1 %x %y]}
    bind .ev.det <Leave> {evstatl 2 0 0}
    bind .ev.fed <Leave> {evstatl 2 0 0}
}
