# The windows and variables that otrview's commands need:
#   .ot.fed          crate view: 16 TDC slots by 8 channel groups
#   .ot.ts.f1.tdc    one TDC: 128 channel histograms and 8 group sums
#   sreset scscale sctdc evreverse   read by the commands at every call
#   tdccolor         colour of the crate boxes, substituted when evinit draws
# Sourced by the demo and by the tests.

proc otr_build_windows {} {
    global sreset scscale sctdc evreverse tdccolor
    set sreset 1        ;# evopen rebuilds the TDC maps, evscan clears the histogram
    set scscale 10      ;# full scale of the drawings, percent of the scanned events
    set sctdc 0         ;# crate shown (hexadecimal); evscanplot moves it to a crate with data
    set evreverse 0     ;# 1: dark for many hits
    set tdccolor #3A5F8A

    frame .ot
    canvas .ot.fed -width 280 -height 810 -background #202020 -highlightthickness 0
    frame .ot.ts
    frame .ot.ts.f1
    canvas .ot.ts.f1.tdc -width 650 -height 680 -background #E8E8E8 -highlightthickness 0
    frame .ot.ts.ctl
    label .ot.ts.ctl.l1 -text "scale %"
    entry .ot.ts.ctl.scale -textvariable scscale -width 6
    label .ot.ts.ctl.l2 -text "crate"
    entry .ot.ts.ctl.crate -textvariable sctdc -width 4
    checkbutton .ot.ts.ctl.rev -text reverse -variable evreverse
    label .ot.ts.status -anchor w -textvariable ::otr_status

    pack .ot -fill both -expand 1
    pack .ot.fed -side left -fill y
    pack .ot.ts -side left -fill both -expand 1
    pack .ot.ts.ctl -side top -fill x
    pack .ot.ts.ctl.l1 .ot.ts.ctl.scale .ot.ts.ctl.l2 .ot.ts.ctl.crate .ot.ts.ctl.rev -side left
    pack .ot.ts.status -side top -fill x
    pack .ot.ts.f1 -side top -fill both -expand 1
    pack .ot.ts.f1.tdc -fill both -expand 1
}

# Redraws the crate picture of the last scan and the TDC of one slot (0-15).
proc otr_show {slot} {
    .ot.fed delete sc
    set ::otr_status [evscanplot - - - .ot.fed]
    evtdcplot .ot.ts.f1.tdc $slot
}

# A click on a row of the crate picture shows that slot's TDC.
proc otr_bind_clicks {} {
    bind .ot.fed <Button-1> {
        set slot [expr {(%y - 4) / 50}]
        if {$slot >= 0 && $slot < 16} { evtdcplot .ot.ts.f1.tdc $slot }
    }
}
